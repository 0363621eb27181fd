/*
 * Turns the signals of the Qt controller and its services into awaitable steps. Each one opens
 * with beginStep(), starts its operation and suspends in awaitStep() until a signal handler calls
 * finishStep() or the limit passes. The outcome lives in m_stepDone and m_stepError, one pair for
 * the whole link, so steps must run one after another. Callers connect, discover the services,
 * discover the details of each one they need, and only then subscribe or write with the service
 * objects, which the link owns.
 */
#include "platform/ble/gatt_link.h"

#include <QPointer>

#include "shearwater/ble/signal_wait.h"

namespace kb::platform {

GattLink::GattLink(QBluetoothDeviceInfo device, QObject* parent)
    : QObject(parent)
    , m_device(std::move(device))
{
}

// The handlers use members of this object, so they are cut off before the controller and the
// services are destroyed; a signal sent during their destruction would otherwise reach a link that
// is half gone.
GattLink::~GattLink()
{
    for (auto& entry : m_services)
        QObject::disconnect(entry.second.get(), nullptr, this, nullptr);
    if (m_controller)
        QObject::disconnect(m_controller.get(), nullptr, this, nullptr);
}

// Must run before the operation starts: called afterwards, it would wipe the outcome of an
// operation that reported back at once.
void GattLink::beginStep()
{
    m_stepDone = false;
    m_stepError.clear();
}

void GattLink::finishStep(const QString& error)
{
    // The first outcome wins: when an error is followed by a disconnect, the error text stays.
    // Signals that arrive while no step is open also end here.
    if (m_stepDone)
        return;
    m_stepDone = true;
    m_stepError = error;
    Q_EMIT stepFinished();
}

QCoro::Task<void> GattLink::awaitStep(const char* what)
{
    // A step that finished inside its start call has already sent stepFinished; waiting for that
    // signal now would last until the limit.
    if (!m_stepDone) {
        QPointer<GattLink> self(this);
        const bool finished = co_await shearwater::SignalWait(this, &GattLink::stepFinished, kStepLimit);
        if (!self)
            throw GattStepError("Disconnected");
        if (!finished) {
            // Closes the step, so a signal arriving late is ignored until the next beginStep().
            m_stepDone = true;
            throw GattStepError(std::string("BLE ") + what + " timed out");
        }
    }
    // An empty text stands for success.
    if (!m_stepError.isEmpty())
        throw GattStepError(m_stepError.toStdString());
}

QCoro::Task<void> GattLink::connect()
{
    // The services belong to the old controller and go before it is replaced. Service pointers
    // handed out earlier are invalid from here on.
    m_services.clear();
    m_controller.reset(QLowEnergyController::createCentral(m_device));
    QLowEnergyController* controller = m_controller.get();
    QObject::connect(controller, &QLowEnergyController::connected, this, [this] { finishStep(); });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, this, [this] { finishStep(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this,
                     [this, controller](QLowEnergyController::Error) { finishStep(controller->errorString()); });
    // Ends whichever step is open, and reports the loss even when none is.
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this] {
        finishStep(QStringLiteral("Disconnected"));
        Q_EMIT linkLost();
    });
    beginStep();
    controller->connectToDevice();
    co_await awaitStep("connect");
}

QCoro::Task<QList<QBluetoothUuid>> GattLink::discoverServices()
{
    if (!m_controller)
        throw GattStepError("Disconnected");
    beginStep();
    m_controller->discoverServices();
    co_await awaitStep("service discovery");
    co_return m_controller ? m_controller->services() : QList<QBluetoothUuid>{};
}

QCoro::Task<QLowEnergyService*> GattLink::discoverDetails(const QBluetoothUuid& uuid)
{
    if (!m_controller)
        throw GattStepError("Disconnected");
    // Null means that the controller has no such service; the caller gets null rather than an
    // error.
    std::unique_ptr<QLowEnergyService> service(m_controller->createServiceObject(uuid));
    if (!service)
        co_return nullptr;
    QLowEnergyService* s = service.get();
    // The service passes through other states on the way, and only the discovered state ends the
    // step.
    QObject::connect(s, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
        if (state == QLowEnergyService::RemoteServiceDiscovered)
            finishStep();
    });
    QObject::connect(s, &QLowEnergyService::errorOccurred, this,
                     [this](QLowEnergyService::ServiceError) { finishStep(QStringLiteral("BLE service error")); });
    // This handler stays for the life of the service: subscribe() and unsubscribe() connect
    // nothing themselves and rely on it to finish their descriptor writes.
    QObject::connect(s, &QLowEnergyService::descriptorWritten, this,
                     [this](const QLowEnergyDescriptor&, const QByteArray&) { finishStep(); });
    QObject::connect(s, &QLowEnergyService::characteristicChanged, this,
                     [this, uuid](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                         Q_EMIT notified(uuid, c.uuid(), value);
                     });
    // The link takes ownership before suspending, so disconnectNow() can cut off and destroy the
    // service during the wait. The raw pointer stays valid because the object itself does not
    // move.
    m_services[uuid] = std::move(service);
    beginStep();
    s->discoverDetails();
    co_await awaitStep("characteristic discovery");
    co_return s;
}

QCoro::Task<void> GattLink::subscribe(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic)
{
    const QLowEnergyDescriptor cccd =
        characteristic.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // Without a configuration descriptor there is nothing to write, and the call completes without
    // an error.
    if (!service || !cccd.isValid())
        co_return;
    // A characteristic with both properties gets notifications; indications are chosen only when
    // Notify is absent.
    const bool indicateOnly = !(characteristic.properties() & QLowEnergyCharacteristic::Notify);
    beginStep();
    service->writeDescriptor(cccd, indicateOnly ? QLowEnergyCharacteristic::CCCDEnableIndication
                                                : QLowEnergyCharacteristic::CCCDEnableNotification);
    co_await awaitStep("notification subscription");
}

QCoro::Task<void> GattLink::unsubscribe(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic)
{
    const QLowEnergyDescriptor cccd =
        characteristic.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // On a link that is already down there is no subscription left to cancel, so no step is
    // started.
    if (!service || !cccd.isValid() || !isConnected())
        co_return;
    beginStep();
    service->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDDisable);
    co_await awaitStep("notification cancel");
}

QCoro::Task<void> GattLink::write(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic,
                                  QByteArray data)
{
    if (!service || !characteristic.isValid())
        throw GattStepError("Not connected");
    // Acknowledged writes where the device offers them keep the data in order
    // and report a lost link at the write that failed.
    const bool acknowledged = characteristic.properties() & QLowEnergyCharacteristic::Write;
    if (!acknowledged) {
        // No acknowledgement will come, so no step is opened; the call completes once Qt has the
        // data, not when the device has received it.
        service->writeCharacteristic(characteristic, data, QLowEnergyService::WriteWithoutResponse);
        co_return;
    }
    beginStep();
    // Connected for this write alone and removed on both ways out. Handlers left behind would pile
    // up with each write and could finish a later step.
    QMetaObject::Connection written =
        QObject::connect(service, &QLowEnergyService::characteristicWritten, this,
                         [this](const QLowEnergyCharacteristic&, const QByteArray&) { finishStep(); });
    QMetaObject::Connection failed =
        QObject::connect(service, &QLowEnergyService::errorOccurred, this,
                         [this](QLowEnergyService::ServiceError) { finishStep(QStringLiteral("BLE write failed")); });
    service->writeCharacteristic(characteristic, data, QLowEnergyService::WriteWithResponse);
    try {
        co_await awaitStep("write");
    } catch (...) {
        // The link may be gone when the wait throws, so only the connection handles are used here,
        // no members.
        QObject::disconnect(written);
        QObject::disconnect(failed);
        throw;
    }
    QObject::disconnect(written);
    QObject::disconnect(failed);
}

bool GattLink::isConnected() const
{
    // Discovery moves the controller on from ConnectedState while the link stays up, so all three
    // states count as connected.
    return m_controller && (m_controller->state() == QLowEnergyController::ConnectedState ||
                            m_controller->state() == QLowEnergyController::DiscoveredState ||
                            m_controller->state() == QLowEnergyController::DiscoveringState);
}

int GattLink::mtu() const { return m_controller ? m_controller->mtu() : 23; }

QLowEnergyService* GattLink::service(const QBluetoothUuid& uuid) const
{
    const auto it = m_services.find(uuid);
    return it == m_services.end() ? nullptr : it->second.get();
}

void GattLink::disconnectNow()
{
    // A step still waiting ends now rather than at its time limit.
    finishStep(QStringLiteral("Disconnected"));
    // Signals are cut before the services are destroyed by the clear below, which also ends the
    // validity of the pointers handed out.
    for (auto& entry : m_services)
        QObject::disconnect(entry.second.get(), nullptr, this, nullptr);
    m_services.clear();
    // The controller and its handlers are kept, so its disconnected signal still comes out as
    // linkLost.
    if (m_controller && m_controller->state() != QLowEnergyController::UnconnectedState)
        m_controller->disconnectFromDevice();
}

QCoro::Task<void> GattLink::disconnect()
{
    disconnectNow();
    if (!m_controller)
        co_return;
    // If the link went down within disconnectNow(), the signal has already passed and there is
    // nothing to wait for. A timeout is ignored, as the caller can do no more about it.
    if (m_controller->state() != QLowEnergyController::UnconnectedState)
        (void)co_await shearwater::SignalWait(m_controller.get(), &QLowEnergyController::disconnected, kStepLimit);
}

} // namespace kb::platform
