/*
 * Reaches the dive computer through a GattLink and feeds its notifications into the base class's
 * pending fragments. connect() clears the old state, opens the link, picks a service with its two
 * characteristics and subscribes; writing and reading work only while these are kept. forgetLink
 * drops them when the link is lost, on disconnect and before a new connect. GATT step errors leave
 * connect() and writeBytes() as ProtocolException.
 */
#include "shearwater/ble/central_ble_io.h"

#include "shearwater/ble/core/protocol_exception.h"

namespace kb::shearwater {

namespace {
// The Bluetooth base UUID 0000xxxx-0000-1000-8000-00805F9B34FB: SIG-assigned
// services differ from it only in their first 32 bits.
bool onBluetoothBase(const QBluetoothUuid& uuid)
{
    const QByteArray bytes = uuid.toRfc4122();
    static const QByteArray base = QBluetoothUuid(QStringLiteral("{00000000-0000-1000-8000-00805F9B34FB}")).toRfc4122();
    // mid(4) skips the four bytes in which assigned UUIDs differ:
    // 0000180F-0000-1000-8000-00805F9B34FB matches on the remaining twelve.
    return bytes.size() == 16 && bytes.mid(4) == base.mid(4);
}

using platform::canNotify;
using platform::canWrite;
} // namespace

bool isStandardService(const QBluetoothUuid& uuid) { return onBluetoothBase(uuid); }

std::optional<LinkCharacteristics> pickLinkCharacteristics(const QList<QLowEnergyCharacteristic>& characteristics)
{
    LinkCharacteristics link;
    for (const auto& c : characteristics) {
        // A valid slot counts as taken, so later matches do not replace the first one.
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

QCoro::Task<void> CentralBleIo::connect()
{
    // Must come before m_link is replaced: m_service belongs to the old link and would dangle once
    // that is destroyed.
    forgetLink();
    m_link = std::make_unique<platform::GattLink>(m_device);
    platform::GattLink* link = m_link.get();
    QObject::connect(link, &platform::GattLink::linkLost, this, [this] { forgetLink(); });
    try {
        co_await link->connect();
        const QList<QBluetoothUuid> services = co_await link->discoverServices();
        for (const QBluetoothUuid& uuid : services) {
            if (isStandardService(uuid))
                continue;
            QLowEnergyService* service = co_await link->discoverDetails(uuid);
            if (!service)
                continue;
            if (auto chosen = pickLinkCharacteristics(service->characteristics())) {
                m_service = service;
                m_write = chosen->write;
                m_notify = chosen->notify;
                break;
            }
        }
        if (!m_service) {
            // The link is already up here, so it is closed before the exception leaves.
            link->disconnectNow();
            throw ProtocolException("Shearwater BLE service not found");
        }
        const QBluetoothUuid serviceUuid = m_service->serviceUuid();
        // Connected before subscribing, so that the first notification finds its handler. The
        // service UUID is a copy because forgetLink sets m_service to null; m_notify is read at
        // each call, so after forgetLink a late notification no longer matches.
        QObject::connect(link, &platform::GattLink::notified, this,
                         [this, serviceUuid](const QBluetoothUuid& s, const QBluetoothUuid& c, const QByteArray& value) {
                             if (s == serviceUuid && c == m_notify.uuid())
                                 appendFragment(Bytes(value.begin(), value.end()));
                         });
        co_await link->subscribe(m_service, m_notify);
    } catch (const platform::GattStepError& e) {
        throw ProtocolException(e.what());
    }
}

QCoro::Task<void> CentralBleIo::writeBytes(Bytes fragment)
{
    // m_link outlives a lost connection, so it proves nothing alone; the service and
    // characteristic are what forgetLink clears.
    if (!m_link || !m_service || !m_write.isValid())
        throw LinkStateError("Not connected");
    const QByteArray data(reinterpret_cast<const char*>(fragment.data()), static_cast<qsizetype>(fragment.size()));
    try {
        co_await m_link->write(m_service, m_write, data);
    } catch (const platform::GattStepError& e) {
        throw ProtocolException(e.what());
    }
}

void CentralBleIo::forgetLink()
{
    // The members are cleared before clearPending, whose signal wakes a waiting readFrames: it
    // must find canRead() false to throw, or it could go on waiting.
    m_service = nullptr;
    m_write = {};
    m_notify = {};
    clearPending();
}

QCoro::Task<void> CentralBleIo::disconnect()
{
    // Done before the await, so reads and writes attempted while the link closes already fail with
    // LinkStateError.
    forgetLink();
    if (!m_link)
        co_return;
    co_await m_link->disconnect();
}

} // namespace kb::shearwater
