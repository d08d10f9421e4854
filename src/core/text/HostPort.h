// A server text split into host and port: the one rule the server box, the command line and
// the database walk share.
#pragma once

#include "text/Text.h"

namespace dbw {

// Whether an IPv6 literal is taken whole. The server box and the command line recognise one;
// the database walk splits its search's entries (host, host\instance, 127.0.0.1:port) by the
// delimited-text rule alone.
enum class IPv6Literals { Recognised, NotRecognised };

// A text without ":" is the host alone (split false). Otherwise, with IPv6 literals
// recognised: "[IPv6 address]" and "[IPv6 address]:port" split at the bracket, and an IPv6
// address (two colons or more, hexadecimal digits, dots, an optional %zone) is the host whole
// (both trimmed). Anything else is a delimited list at ":" (TextList::setDelimitedText: blanks
// skipped, a quoted host keeps its colons): its first item is the host, its second the port.
struct HostPort {
    Text host;
    Text port;
    bool split = false; // the text held a ":"
};
HostPort splitHostPort(TextView text, IPv6Literals ipv6 = IPv6Literals::Recognised);

} // namespace dbw
