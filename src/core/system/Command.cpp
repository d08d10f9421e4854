#include "system/Command.h"

namespace dbw {

Text fRunCommand(TextView c_command) {
    return runCommand(c_command).output;
}

Text windowsCommandWorkingFolder(TextView command) {
    const auto last = command.find_last_of(u"\\:");
    return last == TextView::npos ? Text(u"c:\\") : Text(command.substr(0, last + 1));
}

Text posixCommandWorkingFolder(TextView command) {
    const auto last = command.rfind(u'/');
    return last == TextView::npos ? Text(u"/") : Text(command.substr(0, last + 1));
}

} // namespace dbw
