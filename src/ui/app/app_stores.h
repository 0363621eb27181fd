// The data access objects the window's screens share, and the import flow
// that stores through them: made once over what start-up opened, gone after
// the window and before the databases.
#pragma once

#include <functional>
#include <memory>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/dive_derived_stats_dao.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/dao/dive_plans_dao.h"
#include "data/db/dao/plan_draft_memory.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/dao/import_state_dao.h"
#include "shearwater/import/import_notifier.h"
#include "ui/app/startup.h"

namespace kb::ui {

// The data access objects the screens share, and the import flow that
// stores through them; they go after the window's widgets and before the
// databases.
struct AppCompositionStores {
    AppCompositionStores(StartupObjects& objects, shearwater::ImportNotifierOptions importOptions)
        : dives(*objects.appDatabase, *objects.syncDatabase, *objects.session)
        , equipment(*objects.syncDatabase, *objects.session)
        , importState(*objects.appDatabase)
        , annotations(*objects.syncDatabase, *objects.session)
        , derivedStats(*objects.appDatabase)
        , merges(*objects.syncDatabase, *objects.session)
        , attachments(*objects.syncDatabase, *objects.session)
        , planDraftMemory(*objects.preferences)
        , plans(*objects.syncDatabase, *objects.session, {}, &planDraftMemory)
        , gasAnalyses(*objects.syncDatabase, *objects.session)
    {
        importFlow = std::make_unique<shearwater::ImportNotifier>(dives, equipment, importState,
                                                                  objects.usageTracker.get(), std::move(importOptions));
    }
    db::DiveDao dives;
    db::EquipmentDao equipment;
    db::ImportStateDao importState;
    db::DiveAnnotationsDao annotations;
    db::DiveDerivedStatsDao derivedStats;
    db::DiveMergeDao merges;
    db::DiveAttachmentsDao attachments;
    /// Which draft row is this device's, kept with the preferences.
    db::PreferencesPlanDraftMemory planDraftMemory;
    db::DivePlansDao plans;
    db::GasAnalysesDao gasAnalyses;
    std::unique_ptr<shearwater::ImportNotifier> importFlow;
};

} // namespace kb::ui
