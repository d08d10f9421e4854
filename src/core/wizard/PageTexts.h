// The wizard's pages (names, titles, descriptions) and the texts of its formatted panels.
#pragma once

#include "wizard/WizardControl.h"

#include <vector>

namespace dbw::wizard {

inline constexpr char16_t WCP1Start[] = u"WCP1Start";
inline constexpr char16_t WCP2ConnectionType[] = u"WCP2ConnectionType";
inline constexpr char16_t WCP3SystemSelect[] = u"WCP3SystemSelect";
inline constexpr char16_t WCP4ERPListDB[] = u"WCP4ERPListDB";
inline constexpr char16_t WCP5Connect[] = u"WCP5Connect";
inline constexpr char16_t WCP6INIFile[] = u"WCP6INIFile";
inline constexpr char16_t WCP7Status[] = u"WCP7Status";
inline constexpr char16_t WCP8End[] = u"WCP8End";

std::vector<WizardPage> wizardPages();

// The status page's description, as designed and when nothing could be written.
extern const Text kStatusDescription;
extern const Text kStatusNotWrittenDescription;

// Static help and question panels.
extern const Text kHelpStart;
extern const Text kHelpConnectionType;
extern const Text kHelpErpSelect;
extern const Text kHelpConnect;
extern const Text kQuestionWebStore;
// The database-list panel's own text, seen while its grid is hidden.
extern const Text kDatabaseListWaiting;

// The review and status templates as designed.
extern const Text kReviewTemplate;
extern const Text kStatusTemplate;

} // namespace dbw::wizard
