// The console command (its working-folder rule, and run on the real machine), the secrets
// rules and the process list (here, and under Wine for the Windows side).
#include "ScopedEnvironment.h"
#include "TestSupport.h"
#include "system/Command.h"
#include "system/CommandOutput.h"
#include "system/Processes.h"
#include "system/Secrets.h"
#include "text/TextRules.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

// The output's lines, each trimmed.
std::vector<Text> lines(TextView output) {
    // The list does the splitting. Trimming matters on Windows, where echo also prints the blank
    // that stands before a redirection or an ampersand.
    TextList list;
    list.setText(output);
    std::vector<Text> out;
    for (const Text& line : list) {
        out.push_back(trim(line));
    }
    return out;
}

#ifdef _WIN32
const char16_t* const kMixedStreams = u"echo a& echo b 1>&2& echo c";
const char16_t* const kErrorOnly = u"echo oops 1>&2";
// Counts from 0 to 199 in steps of 1. A single percent sign is right here because the text is
// given to the interpreter as a command and is not a batch file.
const char16_t* const kManyLines = u"for /L %i in (0,1,199) do @echo line%i";
const char16_t* const kPrintFolder = u"cd";
const char16_t* const kMissing = u"dbwizard-no-such-command";
// Unlike the command above, this one names a folder, and that folder becomes the working folder;
// its absence is what makes the start fail.
const char16_t* const kUnstartable = u"Q:\\dbwizard\\no-such-folder\\tool.exe";
#else
const char16_t* const kMixedStreams = u"echo a; echo b >&2; echo c";
const char16_t* const kErrorOnly = u"echo oops >&2";
const char16_t* const kManyLines = u"i=0; while [ $i -lt 200 ]; do echo line$i; i=$((i+1)); done";
const char16_t* const kPrintFolder = u"pwd";
const char16_t* const kMissing = u"dbwizard-no-such-command";
const char16_t* const kUnstartable = u"/dbwizard/no-such-folder/tool";
#endif

} // namespace

TEST(RunCommand, OutputAndErrorInArrivalOrder) {
    const CommandResult mixed = runCommand(kMixedStreams);
    EXPECT_TRUE(mixed.succeeded());
    EXPECT_EQ(lines(mixed.output), (std::vector<Text>{u"a", u"b", u"c"}));

    // The error stream is captured even when nothing is written to the normal one.
    EXPECT_EQ(lines(fRunCommand(kErrorOnly)), std::vector<Text>{u"oops"});

    // Longer than one 255-byte read: whole and in order.
    const Text many = fRunCommand(kManyLines);
    // The 200 lines hold 10 x 5 + 90 x 6 + 100 x 7 = 1290 characters before line ends, so the
    // output takes at least six reads and has lines that cross from one read to the next.
    EXPECT_GT(many.size(), 1000u);
    std::vector<Text> expected;
    expected.reserve(200);
    for (int i = 0; i < 200; ++i) {
        expected.push_back(u"line" + textFromUtf8(std::to_string(i)));
    }
    EXPECT_EQ(lines(many), expected);
}

TEST(CommandOutput, PiecesOf255BytesEndAtTheirFirstNulAndTheLimitKeepsTheFirstBytes) {
    // A pipe that holds the stream and gives as much as each read asks for, then ends.
    using Read = CommandOutput::Read;
    struct Case {
        const char* name;
        std::string stream;
        std::size_t limit;
        std::string kept;
        bool truncated;
    };
    // The 600 bytes are read as pieces of 255, 255 and 90. The first is cut at its NUL after 10
    // bytes and the others are kept whole, which gives the 355 bytes expected below.
    std::string nulAt10(600, 'x');
    nulAt10[10] = '\0';
    // In the first case "ab", the NUL and 252 y make exactly one piece, so the y are lost and
    // "tail" starts the next. The explicit length 3 keeps the NUL in the string. Output counts as
    // truncated only once a byte is dropped for the limit, so reaching it exactly does not count.
    const Case cases[] = {
        {"a NUL ends its piece only", std::string("ab\0", 3) + std::string(252, 'y') + "tail", 100,
         "abtail", false},
        {"pieces of 255 bytes", nulAt10, 1000, std::string(10 + 255 + 90, 'x'), false},
        {"the limit keeps the first bytes", "abcdef", 3, "abc", true},
        {"exactly the limit", "abc", 3, "abc", false},
        {"nothing", "", 3, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOutput output(c.limit);
        std::size_t at = 0;
        // The allowance of 64 KiB is far above any stream here, so the call goes on until the
        // reader reports the end, and then returns false.
        const bool open = output.readAvailable(64 * 1024, [&](char* into, std::size_t want) {
            EXPECT_LE(want, CommandOutput::kPieceSize);
            const std::size_t n = std::min(want, c.stream.size() - at);
            c.stream.copy(into, n, at);
            at += n;
            return n == 0 ? Read{Read::Kind::End, 0} : Read{Read::Kind::Bytes, n};
        });
        EXPECT_FALSE(open);
        EXPECT_EQ(output.bytes(), c.kept);
        EXPECT_EQ(output.truncated(), c.truncated);
        // The total counts what was read, including bytes dropped after a NUL or past the limit:
        // 600 for the second case, though only 355 are kept.
        EXPECT_EQ(output.total(), c.stream.size());
    }

    // One call reads at most what it is told, and an empty pipe that stays open is no end.
    CommandOutput output(1000);
    const auto full = [](char* into, std::size_t want) {
        std::fill_n(into, want, 'z');
        return Read{Read::Kind::Bytes, want};
    };
    // The reader fills whatever is asked for, so a total of exactly 300 proves that the second
    // read asked for 45 bytes and not for another full piece.
    EXPECT_TRUE(output.readAvailable(300, full));
    EXPECT_EQ(output.total(), 300u);
    EXPECT_TRUE(output.readAvailable(300, [](char*, std::size_t) {
        return Read{Read::Kind::NothingNow, 0};
    }));
    EXPECT_EQ(output.bytes(), std::string(300, 'z'));
}

TEST(Command, WorkingFolderRules) {
    // A command with no folder in it runs in the root. Otherwise the folder is everything up to
    // and including the last separator of the program's path, without the arguments; D:x.exe has
    // only a drive, so only the drive is returned.
    EXPECT_EQ(windowsCommandWorkingFolder(u"netstat -ano"), u"c:\\");
    EXPECT_EQ(windowsCommandWorkingFolder(u"C:\\tools\\x.exe -a"), u"C:\\tools\\");
    EXPECT_EQ(windowsCommandWorkingFolder(u"D:x.exe"), u"D:");
    EXPECT_EQ(posixCommandWorkingFolder(u"sqlcmd -Lc"), u"/");
    EXPECT_EQ(posixCommandWorkingFolder(u"/opt/tools/x -a"), u"/opt/tools/");
}

TEST(RunCommand, WorkingFolderIsTheCommandsFolder) {
    dbw::test::TempDir dir;
#ifdef _WIN32
    const auto script = dir / "folder.bat";
    // The @ keeps the interpreter from printing the command itself, which would otherwise be the
    // first line of output.
    dbw::test::writeBytes(script, "@cd\r\n");
#else
    const auto script = dir / "folder.sh";
    dbw::test::writeBytes(script, "#!/bin/sh\npwd\n");
    // The script is run by its path, so the shell needs the execute permission on it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
#endif
    // The temporary folder may be reached through a link, while the script can print the resolved
    // path; canonical brings the expected path to that form.
    const Text folder = std::filesystem::canonical(dir.path()).u16string();
    EXPECT_TRUE(sameText(lines(fRunCommand(script.u16string())).at(0), folder));
#ifdef _WIN32
    EXPECT_TRUE(sameText(lines(fRunCommand(kPrintFolder)).at(0), u"c:\\"));
#else
    EXPECT_EQ(lines(fRunCommand(kPrintFolder)).at(0), u"/");
#endif
}

TEST(RunCommand, FailuresAreToldApart) {
    const CommandResult missing = runCommand(kMissing);
    // The interpreter itself did start, and it is the one that fails to find the command. That is
    // why started is true here and false for the missing folder below.
    EXPECT_TRUE(missing.started);
    EXPECT_FALSE(missing.succeeded());
    EXPECT_FALSE(missing.output.empty()); // the interpreter's complaint

    // A working folder that does not exist: nothing starts, nothing is captured.
    const CommandResult unstartable = runCommand(kUnstartable);
    EXPECT_FALSE(unstartable.started);
    EXPECT_EQ(unstartable.output, u"");
}

TEST(RunCommand, TheTimeLimitEndsTheCommandAndEverythingItStarted) {
    const CommandLimits twoSeconds{std::chrono::seconds(2)};
#ifdef _WIN32
    // A step of 0 never reaches the end value, so this loop runs until it is stopped.
    const CommandResult r = runCommand(u"echo partial& for /L %i in (0,0,1) do @rem", twoSeconds);
#else
    // The interpreter's id, a child's that would hold the output open, then a last word.
    const CommandResult r =
        runCommand(u"echo $$; sleep 300 & echo $!; echo partial; sleep 300", twoSeconds);
#endif
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    const std::vector<Text> out = lines(r.output);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), u"partial"); // what it printed so far is kept
#ifndef _WIN32
    // The interpreter's id, the background sleep's id and the last word. Both processes would live
    // for 300 seconds, so seeing them end shows that the limit reached the child as well as the
    // interpreter.
    ASSERT_EQ(out.size(), 3u);
    for (const Text& pid : {out[0], out[1]}) {
        EXPECT_TRUE(test::processEnds(std::stol(utf8FromText(pid)))) << utf8FromText(pid);
    }
#endif
}

#ifndef _WIN32
TEST(RunCommand, ALeftOverChildHoldingTheOutputDoesNotHoldTheCaller) {
    // The background sleep inherits the output and keeps it open for 300 seconds. A caller that
    // waited for the output's end would run into the 120 second limit, and timedOut would be true.
    const CommandResult r = runCommand(u"sleep 300 & echo $!", {std::chrono::seconds(120)});
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.succeeded());
    const std::vector<Text> out = lines(r.output);
    ASSERT_EQ(out.size(), 1u);
    // The child left behind is ended too, not just abandoned.
    EXPECT_TRUE(test::processEnds(std::stol(utf8FromText(out[0]))));
}
#endif

TEST(RunCommand, OutputBeyondTheLimitIsDroppedWhileTheCommandRunsToItsEnd) {
    // Changes the output limit alone; the other limits keep their defaults.
    const auto limited = [](std::size_t bytes) {
        CommandLimits limits;
        limits.outputLimit = bytes;
        return limits;
    };
    const CommandResult small = runCommand(u"echo abcdef", limited(3));
    EXPECT_EQ(small.output, u"abc");
    EXPECT_TRUE(small.outputTruncated);
    // Dropped output does not make a command fail.
    EXPECT_TRUE(small.succeeded());
    const CommandResult fits = runCommand(u"echo abc", limited(64));
    EXPECT_EQ(lines(fits.output), std::vector<Text>{u"abc"});
    EXPECT_FALSE(fits.outputTruncated);
#ifndef _WIN32
    // Much more than the pipe holds: read on and dropped, so the command ends by itself.
    const CommandResult big = runCommand(u"yes a | head -c 3000000; exit 3", limited(1024 * 1024));
    // The exit code comes from the command after the pipeline, so getting 3 proves the shell got
    // past all 3,000,000 bytes and was not stopped at the limit.
    EXPECT_EQ(big.exitCode, 3);
    EXPECT_TRUE(big.outputTruncated);
    Text expected;
    // Each line is two bytes, so 512 x 1024 lines make exactly the limit of 1,048,576 bytes.
    for (int i = 0; i < 512 * 1024; ++i) {
        expected += u"a\n";
    }
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of text.
    EXPECT_TRUE(big.output == expected) << big.output.size() << " code units";
#endif
}

TEST(RunCommand, SecretVariablesAreNotPassedOn) {
    test::ScopedEnvironment password("DBWIZARD_PASSWORD", "pw-in-environment");
    test::ScopedEnvironment key("DBWIZARD_INI_KEY", "key-in-environment");
    test::ScopedEnvironment other("DBWIZARD_TEST_OTHER", "passed-on");
#ifdef _WIN32
    const Text environment = fRunCommand(u"set");
#else
    const Text environment = fRunCommand(u"env");
#endif
    // The control: it shows that the environment is passed on and printed, without which the two
    // checks below would prove nothing.
    EXPECT_TRUE(contains(environment, u"DBWIZARD_TEST_OTHER=passed-on"));
    // Looks for the value and not the variable's name, so it would also be found under another
    // name.
    EXPECT_FALSE(contains(environment, u"pw-in-environment"));
    EXPECT_FALSE(contains(environment, u"key-in-environment"));
}

TEST(Secrets, ATakenVariableLeavesTheEnvironment) {
    {
        test::ScopedEnvironment secret("DBWIZARD_TEST_SECRET", "s3cret");
        EXPECT_EQ(takeEnvironmentVariable("DBWIZARD_TEST_SECRET"), std::optional<Text>(u"s3cret"));
        EXPECT_EQ(std::getenv("DBWIZARD_TEST_SECRET"), nullptr);
    }
    // A variable that is not set gives nullopt, which keeps it distinct from one that was set and
    // taken.
    EXPECT_EQ(takeEnvironmentVariable("DBWIZARD_TEST_SECRET"), std::nullopt);
}

#ifdef __linux__
TEST(Secrets, NoCoreDumpWhileAHoldLives) {
    // Stops here if dumps are already off, since the later checks could not then tell what the
    // hold did.
    ASSERT_TRUE(processDumpable());
    {
        NoCoreDump outer;
        EXPECT_FALSE(processDumpable());
        { NoCoreDump inner; }
        EXPECT_FALSE(processDumpable()); // the outer hold still lives
    }
    EXPECT_TRUE(processDumpable());
}
#endif

TEST(Processes, FindsThisProcessByPartOfItsName) {
    // The entry put in beforehand shows that the search adds to the list and does not clear it.
    TextList found{u"1=kept"};
    pFindProcesses(u"system_probe_te", found);
    EXPECT_EQ(found[0], u"1=kept");
    const int self = found.indexOfName(currentProcessId());
    // Entries have the form id=name and are looked up by id. Index 0 belongs to the earlier entry,
    // so this process can be at 1 or later.
    ASSERT_GE(self, 1) << "this process was not listed";
    EXPECT_TRUE(contains(found.valueFromIndex(self), u"system_probe_test"));

    TextList none;
    pFindProcesses(u"SYSTEM_PROBE_TEST", none); // case counts
    EXPECT_EQ(none.indexOfName(currentProcessId()), -1);
    pFindProcesses(u"", none); // an empty text is contained in nothing
    // Both searches used the same list, so this also proves that the upper-case one added nothing.
    EXPECT_TRUE(none.empty());
}
