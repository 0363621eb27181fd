#include "sync/attachments/attachment_services.h"

#include "data/db/dao/dive_attachments_dao.h"

namespace kb::attachments {

AttachmentServices::AttachmentServices(QString signingBaseUrl, const db::SessionSource& session,
                                       db::DiveAttachmentsDao& dao, PreferencesStore& preferences,
                                       std::int64_t cacheCapBytes, AttachmentCache::CacheRootResolver cacheRoot)
    : m_signer(std::move(signingBaseUrl), session, m_signerHttp)
    , m_cache(cacheCapBytes, std::move(cacheRoot))
    , m_downloader(m_signer, m_cache, m_downloaderHttp,
                   [&dao](const std::string& objectKey) { return dao.checksumOfStorageKey(objectKey); })
    , m_pendingUploads(preferences)
    , m_uploader(m_signer, dao, m_pendingUploads, m_uploaderHttp)
    , m_wiper(dao, m_signer)
{
}

} // namespace kb::attachments
