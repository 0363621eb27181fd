// Owning handles of libgit2 objects: whoever makes one frees it on every
// path, the clone's workers and its byte-exact checkout alike.
#pragma once

#include <git2.h>

#include <memory>

namespace kb::subsurface {

template <auto Free>
struct GitFree {
    template <typename T>
    void operator()(T* object) const
    {
        Free(object);
    }
};

using RepoPtr = std::unique_ptr<git_repository, GitFree<git_repository_free>>;
using RemotePtr = std::unique_ptr<git_remote, GitFree<git_remote_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFree<git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, GitFree<git_tree_free>>;
using BlobPtr = std::unique_ptr<git_blob, GitFree<git_blob_free>>;
using CommitPtr = std::unique_ptr<git_commit, GitFree<git_commit_free>>;
using ConfigPtr = std::unique_ptr<git_config, GitFree<git_config_free>>;
using SignaturePtr = std::unique_ptr<git_signature, GitFree<git_signature_free>>;
using ReferencePtr = std::unique_ptr<git_reference, GitFree<git_reference_free>>;
using AnnotatedPtr = std::unique_ptr<git_annotated_commit, GitFree<git_annotated_commit_free>>;
using RevwalkPtr = std::unique_ptr<git_revwalk, GitFree<git_revwalk_free>>;
using ObjectPtr = std::unique_ptr<git_object, GitFree<git_object_free>>;
using StatusListPtr = std::unique_ptr<git_status_list, GitFree<git_status_list_free>>;
using ReflogPtr = std::unique_ptr<git_reflog, GitFree<git_reflog_free>>;
using ReferenceIteratorPtr = std::unique_ptr<git_reference_iterator, GitFree<git_reference_iterator_free>>;

/// The repository's own configuration file (".git/config"), apart from the
/// user's and the system's, into `local`; 0, or a libgit2 error code.
inline int openLocalConfig(git_repository* repo, ConfigPtr& local)
{
    git_config* raw = nullptr;
    if (int code = git_repository_config(&raw, repo); code < 0)
        return code;
    const ConfigPtr all(raw);
    git_config* rawLocal = nullptr;
    if (int code = git_config_open_level(&rawLocal, all.get(), GIT_CONFIG_LEVEL_LOCAL); code < 0)
        return code;
    local.reset(rawLocal);
    return 0;
}

} // namespace kb::subsurface
