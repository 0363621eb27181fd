// What the gas analysis log and edit sheet tests share: a real sync
// database with the analyses and cylinder registers, a themed window, and
// finders for the dialogs and sheets that open as windows of their own.
#pragma once

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

#include "data/db/dao/dao_test_support.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/models/gas_analysis.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

namespace kb::test {

/// A measured analysis: signed off, stable, no cylinder, no wanted mix.
inline model::NewGasAnalysis newAnalysis(std::int64_t analysedAtMs, double o2, double he = 0)
{
    model::NewGasAnalysis a;
    a.analysedAt = model::EpochMillis(std::chrono::milliseconds(analysedAtMs));
    a.o2Percent = o2;
    a.hePercent = he;
    a.stable = true;
    a.gasRole = model::GasRole::bailout;
    return a;
}

/// A visible top-level window of that name, or a visible widget of that
/// name inside one.
template <typename W = QWidget>
W* shownWidget(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == name)
            return qobject_cast<W*>(top);
        for (W* child : top->findChildren<W*>(name))
            if (child->isVisible())
                return child;
    }
    return nullptr;
}

inline QString messageText(QWidget* host)
{
    ui::MessageBar* bar = ui::MessageBar::current(host);
    return bar && bar->isVisible() ? bar->text() : QString();
}

class GasLogTestBase : public DaoTestBase {
protected:
    GasLogTestBase()
    {
        // Sheets and dialogs are windows of their own: they take the
        // application's theme, as in the running program.
        ui::AppTheme::apply(*qApp, ui::AppTheme::dataFor(AppThemes::byId("wreck")));
    }
    ~GasLogTestBase() override
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != &host)
                top->close();
    }

    std::optional<model::GasAnalysis> storedAnalysis(const std::string& id)
    {
        for (model::GasAnalysis& a : dao.list())
            if (a.id == id)
                return a;
        return std::nullopt;
    }
    std::string addCylinder(const std::string& label, const std::string& role)
    {
        ++nowMs; // ids carry the millisecond
        return equipment.addCylinder(label, role, 7.0, 232);
    }
    /// Every write to gas_analyses fails from now on with this text.
    void failWrites(const std::string& error)
    {
        sync->execute("CREATE TRIGGER fail_writes BEFORE UPDATE ON gas_analyses BEGIN SELECT RAISE(ABORT, '" + error +
                      "'); END");
    }

    db::GasAnalysesDao dao{*sync, session, clock};
    db::EquipmentDao equipment{*sync, session, clock};
    ThemedHost host{"wreck", 0};
};

} // namespace kb::test
