// An in-memory table: fixed fields (text with a maximum length, or integer), rows in order, a
// cursor. Insert adds a row in front of the current one, which becomes current.
#pragma once

#include "db/DataAccess.h"

#include <optional>
#include <vector>

namespace dbw {

struct FieldDef {
    Text name;
    enum class Type { Text, Integer } type = Type::Text;
    int size = 0; // maximum length of a text field, in characters
};

class VirtualTable {
public:
    explicit VirtualTable(std::vector<FieldDef> fields);

    bool Active() const { return m_active; }
    void setActive(bool active);
    // Removes every row.
    void Clear();
    // A new row, all fields null, in front of the current row (at the end of an empty table);
    // it becomes the current row. Its values are set with setFieldValue and kept by Post.
    void Insert();
    // Sets a field of the current row; text longer than the field's size is cut to it.
    void setFieldValue(TextView name, Text value);
    void Post() {}

    // The field's value in the current row (null when there is no current row).
    Field FieldByName(TextView name) const;

    int recordCount() const { return static_cast<int>(m_rows.size()); }
    // The current row's index, or -1 for an empty table.
    int recNo() const { return m_current; }
    void setRecNo(int index);

    const std::vector<FieldDef>& fields() const { return m_fields; }
    // A field of any row, without moving the cursor (for a grid that shows every row).
    Field value(int row, TextView name) const;

private:
    int fieldIndex(TextView name) const;

    std::vector<FieldDef> m_fields;
    std::vector<std::vector<std::optional<Text>>> m_rows;
    int m_current = -1;
    bool m_active = false;
};

} // namespace dbw
