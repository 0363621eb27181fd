// The printer's command stream and status frames as
// docs/label-printer-protocol.md describes them: what the printer is sent
// for a job, how it is cut into writes, and what its notifications mean.
// The simulated printer decodes the same stream.
#pragma once

#include <QBluetoothUuid>
#include <QByteArray>

#include <optional>
#include <vector>

#include "label_printer/label_printer.h"
#include "labels/label_bitmap.h"

namespace kb::label_printer::phomemo {

[[nodiscard]] QBluetoothUuid serviceUuid(); ///< ff00
[[nodiscard]] QBluetoothUuid writeUuid(); ///< ff02
[[nodiscard]] QBluetoothUuid notifyUuid(); ///< ff03

[[nodiscard]] QByteArray jobStart();
/// Raster header, the bitmap, feed to the next label and the status request.
[[nodiscard]] QByteArray copy(const labels::LabelBitmap& bitmap);
[[nodiscard]] QByteArray jobEnd();
/// `data` cut into pieces of at most mtu - 3 bytes (at least 20).
[[nodiscard]] std::vector<QByteArray> chunks(const QByteArray& data, int mtu);

inline constexpr char kFrameMark = 0x1A;
inline constexpr int kBatteryLowBelow = 20; ///< percent

/// The events of one notification, in order; unknown frames are skipped.
[[nodiscard]] std::vector<PhomemoEvent> parseStatus(const QByteArray& notification);
/// One frame: 1A <code> <value>.
[[nodiscard]] QByteArray statusFrame(PhomemoEvent event, bool on = true);
[[nodiscard]] QByteArray batteryFrame(int percent);

/// The fault an event reports, none for the end of a reply.
[[nodiscard]] std::optional<PrinterFault> faultOf(PhomemoEvent event);

/// Reads a command stream back, for the simulated printer: copies as
/// bitmaps and the status requests in between.
class StreamDecoder {
public:
    enum class Item { jobStart, copy, statusRequest, feed };
    /// Feeds bytes; returns the items completed by them. Throws
    /// std::runtime_error for bytes that are no known command.
    std::vector<Item> feed(const QByteArray& bytes);
    /// The copies decoded so far, in order.
    [[nodiscard]] const std::vector<labels::LabelBitmap>& copies() const { return m_copies; }

private:
    QByteArray m_pending;
    std::vector<labels::LabelBitmap> m_copies;
};

} // namespace kb::label_printer::phomemo
