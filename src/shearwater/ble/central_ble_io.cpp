#include "shearwater/ble/central_ble_io.h"

#include "shearwater/ble/signal_wait.h"

#include "shearwater/ble/core/protocol_exception.h"

namespace kb::shearwater {

namespace {
// The Bluetooth base UUID 0000xxxx-0000-1000-8000-00805F9B34FB: SIG-assigned
// services differ from it only in their first 32 bits.
bool onBluetoothBase(const QBluetoothUuid& uuid)
{
    const QByteArray bytes = uuid.toRfc4122();
    static const QByteArray base = QBluetoothUuid(QStringLiteral("{00000000-0000-1000-8000-00805F9B34FB}")).toRfc4122();
    return bytes.size() == 16 && bytes.mid(4) == base.mid(4);
}

bool canWrite(const QLowEnergyCharacteristic& c)
{
    return c.properties() & (QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
}

bool canNotify(const QLowEnergyCharacteristic& c)
{
    return c.properties() & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate);
}

std::string text(const QString& s) { return s.toStdString(); }
} // namespace

bool isStandardService(const QBluetoothUuid& uuid) { return onBluetoothBase(uuid); }

std::optional<LinkCharacteristics> pickLinkCharacteristics(const QList<QLowEnergyCharacteristic>& characteristics)
{
    LinkCharacteristics link;
    for (const auto& c : characteristics) {
        if (!link.write.isValid() && canWrite(c))
            link.write = c;
        if (!link.notify.isValid() && canNotify(c))
            link.notify = c;
    }
    if (!link.write.isValid() || !link.notify.isValid())
        return std::nullopt;
    return link;
}

CentralBleIo::CentralBleIo(QBluetoothDeviceInfo device, QObject* parent)
    : BleIo(parent)
    , m_device(std::move(device))
{
}

CentralBleIo::~CentralBleIo() = default;

void CentralBleIo::finishStep(const QString& error)
{
    if (m_stepDone)
        return;
    m_stepDone = true;
    m_stepError = error;
    Q_EMIT stepFinished();
}

QCoro::Task<void> CentralBleIo::awaitStep(const char* what)
{
    if (!m_stepDone) {
        const bool finished = co_await SignalWait(this, &CentralBleIo::stepFinished, kStepLimit);
        if (!finished)
            throw ProtocolException(std::string("BLE ") + what + " timed out");
    }
    if (!m_stepError.isEmpty())
        throw ProtocolException(text(m_stepError));
}

QCoro::Task<void> CentralBleIo::connect()
{
    m_controller.reset(QLowEnergyController::createCentral(m_device));
    QLowEnergyController* controller = m_controller.get();
    QObject::connect(controller, &QLowEnergyController::connected, this, [this] { finishStep(); });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, this, [this] { finishStep(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this,
                     [this, controller](QLowEnergyController::Error) { finishStep(controller->errorString()); });
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this] {
        forgetLink();
        finishStep(QStringLiteral("Disconnected"));
    });

    m_stepDone = false;
    controller->connectToDevice();
    co_await awaitStep("connect");

    m_stepDone = false;
    controller->discoverServices();
    co_await awaitStep("service discovery");

    for (const QBluetoothUuid& uuid : controller->services()) {
        if (isStandardService(uuid))
            continue;
        std::unique_ptr<QLowEnergyService> service(controller->createServiceObject(uuid));
        if (!service)
            continue;
        m_stepDone = false;
        QLowEnergyService* s = service.get();
        QObject::connect(s, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
            if (state == QLowEnergyService::RemoteServiceDiscovered)
                finishStep();
        });
        QObject::connect(s, &QLowEnergyService::errorOccurred, this,
                         [this](QLowEnergyService::ServiceError) { finishStep(QStringLiteral("BLE service error")); });
        s->discoverDetails();
        co_await awaitStep("characteristic discovery");
        if (auto link = pickLinkCharacteristics(s->characteristics())) {
            m_service = std::move(service);
            m_write = link->write;
            m_notify = link->notify;
            break;
        }
    }
    if (!m_service) {
        controller->disconnectFromDevice();
        throw ProtocolException("Shearwater BLE service not found");
    }

    QObject::connect(m_service.get(), &QLowEnergyService::characteristicChanged, this,
                     [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                         if (c.uuid() == m_notify.uuid())
                             appendFragment(Bytes(value.begin(), value.end()));
                     });
    QObject::connect(m_service.get(), &QLowEnergyService::descriptorWritten, this,
                     [this](const QLowEnergyDescriptor&, const QByteArray&) { finishStep(); });
    const QLowEnergyDescriptor cccd =
        m_notify.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (cccd.isValid()) {
        m_stepDone = false;
        const bool indicateOnly = !(m_notify.properties() & QLowEnergyCharacteristic::Notify);
        m_service->writeDescriptor(cccd,
                                   indicateOnly ? QLowEnergyCharacteristic::CCCDEnableIndication
                                                : QLowEnergyCharacteristic::CCCDEnableNotification);
        co_await awaitStep("notification subscription");
    }
}

QCoro::Task<void> CentralBleIo::writeBytes(Bytes fragment)
{
    if (!m_service || !m_write.isValid())
        throw LinkStateError("Not connected");
    // Acknowledged writes where the device offers them keep fragments in order
    // and report a lost link at the write that failed.
    const bool acknowledged = m_write.properties() & QLowEnergyCharacteristic::Write;
    const QByteArray data(reinterpret_cast<const char*>(fragment.data()), static_cast<qsizetype>(fragment.size()));
    if (!acknowledged) {
        m_service->writeCharacteristic(m_write, data, QLowEnergyService::WriteWithoutResponse);
        co_return;
    }
    m_stepDone = false;
    QMetaObject::Connection written =
        QObject::connect(m_service.get(), &QLowEnergyService::characteristicWritten, this,
                         [this](const QLowEnergyCharacteristic&, const QByteArray&) { finishStep(); });
    QMetaObject::Connection failed =
        QObject::connect(m_service.get(), &QLowEnergyService::errorOccurred, this,
                         [this](QLowEnergyService::ServiceError) { finishStep(QStringLiteral("BLE write failed")); });
    m_service->writeCharacteristic(m_write, data, QLowEnergyService::WriteWithResponse);
    try {
        co_await awaitStep("write");
    } catch (...) {
        QObject::disconnect(written);
        QObject::disconnect(failed);
        throw;
    }
    QObject::disconnect(written);
    QObject::disconnect(failed);
}

void CentralBleIo::forgetLink()
{
    if (m_service)
        QObject::disconnect(m_service.get(), nullptr, this, nullptr);
    m_write = {};
    m_notify = {};
    clearPending();
}

QCoro::Task<void> CentralBleIo::disconnect()
{
    forgetLink();
    m_service.reset();
    if (!m_controller)
        co_return;
    if (m_controller->state() != QLowEnergyController::UnconnectedState) {
        m_stepDone = false;
        m_controller->disconnectFromDevice();
        if (m_controller->state() != QLowEnergyController::UnconnectedState)
            (void)co_await SignalWait(m_controller.get(), &QLowEnergyController::disconnected, kStepLimit);
    }
}

} // namespace kb::shearwater
