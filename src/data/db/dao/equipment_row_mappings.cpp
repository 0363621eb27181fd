/*
 * Turns one SQL row into one typed equipment record, looking the columns up by name. Each reader
 * wraps the row in a small helper that builds the column names, fills the fields of its own table
 * and leaves the bookkeeping columns to a shared template. The getter chosen for a column says
 * whether it may be NULL: the plain ones demand a value, the optional ones give none. Values are
 * passed on as stored, without checks on their meaning, and nothing is kept between calls.
 */
#include "data/db/dao/equipment_row_mappings.h"

#include <string>

namespace kb::db {
namespace {

// Column names with an optional prefix, built once per read.
class Columns {
public:
    Columns(const SqlRow& row, std::string_view prefix)
        : m_row(row)
        , m_prefix(prefix)
    {
    }

    [[nodiscard]] std::string name(std::string_view column) const
    {
        // With prefix "bc_" the column "id" becomes "bc_id"; with an empty prefix the name stays
        // as it is.
        std::string out(m_prefix);
        out += column;
        return out;
    }
    [[nodiscard]] std::int64_t integer(std::string_view column) const { return m_row.integer(name(column)); }
    [[nodiscard]] double real(std::string_view column) const { return m_row.real(name(column)); }
    [[nodiscard]] std::string text(std::string_view column) const { return m_row.text(name(column)); }
    [[nodiscard]] std::optional<std::int64_t> optInteger(std::string_view column) const
    {
        return m_row.optInteger(name(column));
    }
    [[nodiscard]] std::optional<std::string> optText(std::string_view column) const
    {
        return m_row.optText(name(column));
    }

private:
    // The row is held by reference and the prefix as a view, so this object must not outlive
    // either. The readers keep it as a local for that reason.
    const SqlRow& m_row;
    std::string_view m_prefix;
};

// The six bookkeeping columns every equipment row ends with.
template <typename RowType>
void readTrailing(const Columns& c, RowType& out)
{
    // The fields are matched by name at compile time, so a new row type needs all six under these
    // names. A deletion time is simply read: leaving out deleted rows is up to the query.
    out.createdAt = c.integer("created_at");
    out.updatedAt = c.integer("updated_at");
    out.deletedAt = c.optInteger("deleted_at");
    out.version = c.optInteger("version").value_or(1);
    out.syncStatus = c.optInteger("sync_status").value_or(0);
    out.ownerId = c.optText("owner_id");
}

} // namespace

Cylinder readCylinder(const SqlRow& row)
{
    const Columns c(row, {});
    Cylinder out;
    out.id = c.text("id");
    out.label = c.text("label");
    // An unknown role word is kept as it stands; cylinderRoleRank then sorts it last.
    out.role = c.text("role");
    out.bailoutOrder = c.optInteger("bailout_order");
    out.volumeLiters = c.real("volume_liters");
    out.workingPressureBar = c.integer("working_pressure_bar");
    out.notes = c.optText("notes");
    readTrailing(c, out);
    return out;
}

DiveCylinder readDiveCylinder(const SqlRow& row)
{
    const Columns c(row, {});
    DiveCylinder out;
    out.diveId = c.text("dive_id");
    out.gasMixIndex = c.integer("gas_mix_index");
    // None is a valid state here: the gas mix is assigned to no cylinder.
    out.cylinderId = c.optText("cylinder_id");
    readTrailing(c, out);
    return out;
}

PressureMapping readPressureMapping(const SqlRow& row)
{
    const Columns c(row, {});
    PressureMapping out;
    out.diveComputerId = c.text("dive_computer_id");
    out.channelIndex = c.integer("channel_index");
    out.cylinderId = c.optText("cylinder_id");
    readTrailing(c, out);
    return out;
}

DiveComputer readDiveComputer(const SqlRow& row)
{
    const Columns c(row, {});
    DiveComputer out;
    out.id = c.text("id");
    out.serial = c.integer("serial");
    out.model = c.integer("model");
    out.firmwareVersion = c.optInteger("firmware_version");
    out.nickname = c.optText("nickname");
    readTrailing(c, out);
    return out;
}

OxygenCell readOxygenCell(const SqlRow& row)
{
    const Columns c(row, {});
    OxygenCell out;
    out.id = c.text("id");
    out.slot = c.integer("slot");
    out.label = c.optText("label");
    out.installedDate = c.optInteger("installed_date");
    // No retirement date means the cell is still in service.
    out.retiredDate = c.optInteger("retired_date");
    out.notes = c.optText("notes");
    readTrailing(c, out);
    return out;
}

ScrubberSession readScrubberSession(const SqlRow& row)
{
    const Columns c(row, {});
    ScrubberSession out;
    out.id = c.text("id");
    out.startedDate = c.optInteger("started_date");
    out.totalMinutes = c.optInteger("total_minutes");
    out.mediaType = c.optText("media_type");
    out.notes = c.optText("notes");
    readTrailing(c, out);
    return out;
}

DiveBailoutCarryData readDiveBailoutCarry(const SqlRow& row, std::string_view prefix)
{
    // The prefix reaches the bookkeeping columns too, so a join has to alias those as well,
    // "bc_version" for one, and not just the carry's own columns.
    const Columns c(row, prefix);
    DiveBailoutCarryData out;
    out.id = c.text("id");
    out.diveId = c.text("dive_id");
    // Unlike a gas mix assignment, a carry row must name its cylinder, so NULL throws here.
    out.cylinderId = c.text("cylinder_id");
    out.gasMix = c.text("gas_mix");
    out.fillPressureBar = c.optInteger("fill_pressure_bar");
    out.bailoutOrder = c.integer("bailout_order");
    readTrailing(c, out);
    return out;
}

} // namespace kb::db
