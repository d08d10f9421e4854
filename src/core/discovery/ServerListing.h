// The network listing of SQL Server instances: the command that prints it, the rule that turns
// its text into server entries, and the text handed from the search task to the window: the
// listing followed by the SQL Server Browser's entries.
#pragma once

#include "text/TextList.h"

namespace dbw::discovery {

// "SQLCMD -Lc" on Windows, "sqlcmd -Lc" elsewhere.
Text listingCommand();

// The entries of a listing: its blank-separated words (a word that begins with a double quote
// runs to the closing one), each trimmed, without those that contain "Servers" (case
// counting), those left empty (such as "") and those that may not be shown (isShowableName:
// control characters, bidirectional controls, ...), in the printed order.
TextList serverEntriesFromListing(TextView listing);

// The search's result as one text: the listing, then each Browser entry that is not already
// one of the listing's words (case ignored), on a line of its own, quoted where a blank or a
// quote would split it (and after a closing quote where the listing leaves one open).
// serverEntriesFromListing gives back the listing's entries followed by those Browser entries.
// Linear in the number of entries.
Text searchOutputText(TextView listing, const TextList& browsed);

} // namespace dbw::discovery
