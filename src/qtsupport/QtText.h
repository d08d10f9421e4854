// Text <-> QString, both UTF-16.
#pragma once

#include "text/Text.h"

#include <QString>

namespace dbw {

inline QString toQString(TextView text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline Text fromQString(const QString& text) {
    return text.toStdU16String();
}

} // namespace dbw
