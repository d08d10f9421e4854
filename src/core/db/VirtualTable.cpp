#include "db/VirtualTable.h"

#include "text/TextRules.h"

namespace dbw {

VirtualTable::VirtualTable(std::vector<FieldDef> fields) : m_fields(std::move(fields)) {}

void VirtualTable::setActive(bool active) {
    m_active = active;
    if (!active) {
        Clear();
    }
}

void VirtualTable::Clear() {
    m_rows.clear();
    m_current = -1;
}

void VirtualTable::Insert() {
    const auto at = m_current < 0 ? m_rows.size() : static_cast<std::size_t>(m_current);
    m_rows.insert(m_rows.begin() + static_cast<long>(at),
                  std::vector<std::optional<Text>>(m_fields.size()));
    m_current = static_cast<int>(at);
}

int VirtualTable::fieldIndex(TextView name) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (sameText(m_fields[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    throw DataAccessError("Field '" + utf8FromText(name) + "' not found");
}

void VirtualTable::setFieldValue(TextView name, Text value) {
    const int f = fieldIndex(name);
    if (m_current < 0) {
        throw DataAccessError("The table has no current row");
    }
    const FieldDef& def = m_fields[static_cast<std::size_t>(f)];
    if (def.type == FieldDef::Type::Text && value.size() > static_cast<std::size_t>(def.size)) {
        value.resize(static_cast<std::size_t>(def.size));
    }
    m_rows[static_cast<std::size_t>(m_current)][static_cast<std::size_t>(f)] = std::move(value);
}

Field VirtualTable::FieldByName(TextView name) const {
    const int f = fieldIndex(name);
    if (m_current < 0) {
        return {};
    }
    const auto& value = m_rows[static_cast<std::size_t>(m_current)][static_cast<std::size_t>(f)];
    return value ? Field::text(*value) : Field();
}

Field VirtualTable::value(int row, TextView name) const {
    const int f = fieldIndex(name);
    if (row < 0 || row >= recordCount()) {
        return {};
    }
    const auto& v = m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(f)];
    return v ? Field::text(*v) : Field();
}

void VirtualTable::setRecNo(int index) {
    if (index >= 0 && index < recordCount()) {
        m_current = index;
    }
}

} // namespace dbw
