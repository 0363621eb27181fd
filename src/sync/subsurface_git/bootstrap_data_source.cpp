#include "sync/subsurface_git/bootstrap_data_source.h"

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"

namespace kb::subsurface {

DaoBootstrapDataSource::DaoBootstrapDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations)
    : m_dives(dives)
    , m_annotations(annotations)
{
}

std::set<DiveKey> DaoBootstrapDataSource::existingDiveKeys()
{
    std::set<DiveKey> keys;
    for (const db::Dive& dive : m_dives.getAllDives())
        keys.emplace(dive.dcSerial, dive.startTime);
    return keys;
}

bool DaoBootstrapDataSource::importDive(const model::ConvertedDive& converted)
{
    return m_dives.importDive(converted, kParserVersion, {});
}

void DaoBootstrapDataSource::upsertAnnotation(const model::DiveAnnotation& annotation)
{
    m_annotations.upsert(annotation);
}

} // namespace kb::subsurface
