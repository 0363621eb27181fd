// A location service that answers as a test says: a permission before and
// after asking, and a position or an error, delivered later like a real
// source's.
#pragma once

#include <QTimer>

#include "ui/sites/location_service.h"

namespace kb::test {

class FakeLocationService : public ui::LocationService {
public:
    FakeLocationService() { ui::LocationService::setInstance(this); }
    ~FakeLocationService() override { ui::LocationService::setInstance(nullptr); }
    FakeLocationService(const FakeLocationService&) = delete;
    FakeLocationService& operator=(const FakeLocationService&) = delete;

    ui::LocationPermission checkPermission() override { return permission; }
    ui::LocationPermission requestPermission() override
    {
        ++requests;
        permission = answer;
        return answer;
    }
    void currentPosition(QObject* context, PositionCallback done) override
    {
        ++positionQuestions;
        const ui::PositionResult result = this->result;
        QTimer::singleShot(0, context, [done, result] { done(result); });
    }

    ui::LocationPermission permission = ui::LocationPermission::whileInUse;
    ui::LocationPermission answer = ui::LocationPermission::denied;
    ui::PositionResult result;
    int requests = 0;
    int positionQuestions = 0;
};

} // namespace kb::test
