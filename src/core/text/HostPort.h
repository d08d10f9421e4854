// A server text split into host and port: the one rule the server box, the command line and
// the database walk share.
#pragma once

#include "text/Text.h"

namespace dbw {

// Whether an IPv6 literal is taken whole. The server box and the command line recognise one;
// the database walk splits its search's entries (host, host\instance, 127.0.0.1:port) by the
// delimited-text rule alone.
enum class IPv6Literals { Recognised, NotRecognised };

// SQL Server's own forms "host,port" and "host\\instance,port" (what its tools and connection
// strings write) split at the last ",": the host (or host\\instance, or an "[IPv6 address]"
// without its brackets) before it and the port after it, both trimmed.
// Else a text without ":" is the host alone (split false). Otherwise, with IPv6 literals
// recognised: "[IPv6 address]" and "[IPv6 address]:port" split at the bracket, and an IPv6
// address (two colons or more, hexadecimal digits, dots, an optional %zone) is the host whole
// (both trimmed). Anything else is a delimited list at ":" (TextList::setDelimitedText: blanks
// skipped, a quoted host keeps its colons): its first item is the host, its second the port.
struct HostPort {
    Text host;
    Text port;
    bool split = false; // the text held a ":" or a ","
};
HostPort splitHostPort(TextView text, IPv6Literals ipv6 = IPv6Literals::Recognised);

// The one rule of a port text, wherever one is read (an option, the port after a host, the
// port field): 1 to 65535 in decimal digits alone, without a sign, blanks or leading zeros.
// Empty when the text is a port; else why not, as the words that follow the quoted text
// ("is not a whole number").
std::string portTextProblem(TextView portText);

} // namespace dbw
