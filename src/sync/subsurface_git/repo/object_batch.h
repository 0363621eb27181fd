// The objects a step makes, written as one pack before anything names them.
// Internal to the repository layer.
#pragma once

#include "sync/subsurface_git/repo/git_handles.h"
#include "sync/subsurface_git/repo/git_work.h"

#include <QString>

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include <memory>
#include <vector>

namespace kb::subsurface::git_work {

/// The objects a step makes (a stage's blobs, a commit's trees and the
/// commit), kept in memory and written as one pack, on the disk, before
/// anything names them. libgit2 flushes each loose object and its folder
/// as it writes it: hundreds of flushes for a sync of a hundred dives,
/// where git itself makes a pack or flushes once for the batch.
class ObjectBatch {
public:
    explicit ObjectBatch(git_repository* repo)
        : m_repo(repo)
    {
        check(git_repository_odb(&m_odb, repo));
        if (git_mempack_new(&m_backend) < 0 || git_odb_add_backend(m_odb, m_backend, 1000) < 0) {
            git_odb_free(m_odb);
            check(-1);
        }
        // The object database owns the backend from here.
    }
    ~ObjectBatch() { git_odb_free(m_odb); }
    ObjectBatch(const ObjectBatch&) = delete;
    ObjectBatch& operator=(const ObjectBatch&) = delete;

    /// An object the step may have made; kept only when it did.
    void add(const git_oid& id)
    {
        if (m_backend->exists(m_backend, &id))
            m_made.push_back(id);
    }
    /// A tree the step made, with every tree and blob under it that it
    /// made too: a folder it did not touch is not read.
    void addTree(const git_oid& id)
    {
        if (!m_backend->exists(m_backend, &id))
            return;
        m_made.push_back(id);
        git_tree* raw = nullptr;
        check(git_tree_lookup(&raw, m_repo, &id));
        const TreePtr tree(raw);
        for (size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
            const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
            if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
                addTree(*git_tree_entry_id(entry));
            else if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
                add(*git_tree_entry_id(entry));
        }
    }

    /// Writes what was made as one pack, flushed (the library flushes
    /// packs), and empties the memory; nothing when nothing was made.
    void write(const QString& step)
    {
        if (!m_made.empty()) {
            git_packbuilder* raw = nullptr;
            checkStep(git_packbuilder_new(&raw, m_repo), step);
            const std::unique_ptr<git_packbuilder, GitFree<git_packbuilder_free>> pack(raw);
            for (const git_oid& id : m_made)
                checkStep(git_packbuilder_insert(pack.get(), &id, nullptr), step);
            checkStep(git_packbuilder_write(pack.get(), nullptr, 0, nullptr, nullptr), step);
            m_made.clear();
        }
        checkStep(git_mempack_reset(m_backend), step);
    }

private:
    git_repository* m_repo;
    git_odb* m_odb = nullptr;
    git_odb_backend* m_backend = nullptr;
    std::vector<git_oid> m_made;
};

} // namespace kb::subsurface::git_work
