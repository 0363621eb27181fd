// Counts the disk flushes SQLite asks for, without preloading anything: a
// VFS that forwards every call to the platform's default VFS and counts the
// file syncs (xSync) and the deletions that sync their directory (a rolled
// back or committed journal in DELETE mode with synchronous=EXTRA). Made the
// default VFS, so every connection the code under test opens goes through it.
//
// One xSync may cost the platform VFS a second flush (the directory of a new
// journal file is synced once with it); the count is of SQLite's requests.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kb::bench {

class SqliteSyncCounter {
public:
    /// Installs the counting VFS as the default, once per process.
    static SqliteSyncCounter& instance()
    {
        static SqliteSyncCounter counter;
        return counter;
    }

    [[nodiscard]] std::int64_t flushes() const { return m_syncs.load() + m_dirSyncs.load(); }
    void reset()
    {
        m_syncs = 0;
        m_dirSyncs = 0;
    }

private:
    struct File {
        sqlite3_file base; // must come first: SQLite sees only this part
        sqlite3_file* real;
    };

    SqliteSyncCounter()
    {
        m_real = sqlite3_vfs_find(nullptr);
        if (m_real == nullptr) {
            throw std::runtime_error("no default SQLite VFS");
        }
        m_vfs = *m_real;
        m_vfs.zName = "kb_sync_counter";
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.pAppData = this;
        m_vfs.xOpen = &SqliteSyncCounter::open;
        m_vfs.xDelete = &SqliteSyncCounter::remove;
        fillMethods();
        if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK) {
            throw std::runtime_error("cannot register the counting VFS");
        }
    }

    static SqliteSyncCounter& self(sqlite3_vfs* vfs) { return *static_cast<SqliteSyncCounter*>(vfs->pAppData); }
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        SqliteSyncCounter& counter = self(vfs);
        auto* wrapped = reinterpret_cast<File*>(file);
        wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
        wrapped->base.pMethods = nullptr;
        const int rc = counter.m_real->xOpen(counter.m_real, name, wrapped->real, flags, outFlags);
        if (wrapped->real->pMethods != nullptr) {
            // The platform VFS may hand out methods of another version per
            // file; copy what it gave and override only xSync.
            wrapped->base.pMethods = counter.methodsFor(wrapped->real->pMethods);
        }
        return rc;
    }

    static int remove(sqlite3_vfs* vfs, const char* name, int syncDir)
    {
        SqliteSyncCounter& counter = self(vfs);
        if (syncDir != 0) {
            ++counter.m_dirSyncs;
        }
        return counter.m_real->xDelete(counter.m_real, name, syncDir);
    }

    const sqlite3_io_methods* methodsFor(const sqlite3_io_methods* realMethods)
    {
        for (auto& slot : m_methods) {
            if (slot.realMethods == realMethods) {
                return &slot.methods;
            }
            if (slot.realMethods == nullptr) {
                slot.realMethods = realMethods;
                slot.methods = makeMethods(*realMethods);
                return &slot.methods;
            }
        }
        throw std::runtime_error("too many kinds of SQLite files");
    }

    static sqlite3_io_methods makeMethods(const sqlite3_io_methods& from)
    {
        sqlite3_io_methods m = from;
        m.xClose = [](sqlite3_file* f) {
            const int rc = real(f)->pMethods->xClose(real(f));
            f->pMethods = nullptr;
            return rc;
        };
        m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), b, n, o);
        };
        m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xWrite(real(f), b, n, o);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); };
        m.xSync = [](sqlite3_file* f, int flags) {
            ++instance().m_syncs;
            return real(f)->pMethods->xSync(real(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); };
        m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return real(f)->pMethods->xCheckReservedLock(real(f), r);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return real(f)->pMethods->xFileControl(real(f), op, a);
        };
        m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
        if (from.iVersion >= 2) {
            m.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** o) {
                return real(f)->pMethods->xShmMap(real(f), p, s, e, o);
            };
            m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
                return real(f)->pMethods->xShmLock(real(f), o, n, fl);
            };
            m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
        }
        if (from.iVersion >= 3) {
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return real(f)->pMethods->xFetch(real(f), o, n, p);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return real(f)->pMethods->xUnfetch(real(f), o, p);
            };
        }
        return m;
    }

    void fillMethods()
    {
        for (auto& slot : m_methods) {
            slot.realMethods = nullptr;
            std::memset(&slot.methods, 0, sizeof(slot.methods));
        }
    }

    struct MethodSlot {
        const sqlite3_io_methods* realMethods;
        sqlite3_io_methods methods;
    };

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    MethodSlot m_methods[4]{};
    std::atomic<std::int64_t> m_syncs{0};
    std::atomic<std::int64_t> m_dirSyncs{0};
};

} // namespace kb::bench
