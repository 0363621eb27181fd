// A secure key store held in memory, for tests and benchmarks: no secret
// service runs on a build machine. It can be told to fail.
#pragma once

#include "sync/cloud/secure_key_store.h"

#include <QHash>

namespace kb::test {

class MemoryKeyStore : public cloud::SecureKeyStore {
public:
    QCoro::Task<ReadResult> read(QString key) override
    {
        ReadResult result;
        if (failure)
            result.error = *failure;
        else if (values.contains(key))
            result.value = values.value(key);
        co_return result;
    }
    QCoro::Task<std::optional<QString>> write(QString key, QByteArray value) override
    {
        if (!failure)
            values.insert(key, value);
        std::optional<QString> error = failure; // a copy: co_return moves
        co_return error;
    }
    QCoro::Task<std::optional<QString>> remove(QString key) override
    {
        if (!failure)
            values.remove(key);
        std::optional<QString> error = failure; // a copy: co_return moves
        co_return error;
    }

    QHash<QString, QByteArray> values;
    std::optional<QString> failure;
};

} // namespace kb::test
