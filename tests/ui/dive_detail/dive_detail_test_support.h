// The stores the dive detail section tests start from: the eight imported
// dives of the simulated dive computer, the annotation and equipment data
// access objects over the same files, a settings store, an annotation holder
// and a themed window to show a section in.
#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/themed_host.h"

namespace kb::test {

class DiveDetailSectionTest : public testing::Test {
protected:
    DiveDetailSectionTest()
        : store(QString::fromStdString(dir.file("prefs.json").string()))
        , settings(store)
    {
    }

    /// The stored row of simulated dive `number` (711..718).
    db::Dive diveRow(int number) { return *log.diveDao().getDive(ImportedDivesFixture::diveIdOf(number)); }
    static std::string idOf(int number) { return ImportedDivesFixture::diveIdOf(number); }

    /// Lets the sections' deferred first reads run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    template <typename W = QWidget>
    W* find(QWidget& root, const QString& name)
    {
        return root.findChild<W*>(name);
    }

    /// Types into a field as a person would (textEdited fires per key).
    static void type(QLineEdit* field, const QString& text, bool clearFirst = true)
    {
        if (clearFirst) {
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        QTest::keyClicks(field, text);
    }

    ImportedDivesFixture log;
    TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    db::DiveAnnotationsDao annotations{log.syncDatabase(), log.session()};
    // New cylinders are named after the millisecond they are made in: a
    // clock that ticks per call keeps two made at once apart.
    db::EquipmentDao equipment{log.syncDatabase(), log.session(), [ms = std::int64_t{1'700'000'000'000}]() mutable {
                                   return ms++;
                               }};
    ui::DiveAnnotationsNotifier notifier{annotations, equipment};
    ThemedHost host;
};

} // namespace kb::test
