/*
 * Decodes pictures within limits. The two path-based decoders read the declared size first, refuse
 * an unknown or excessive one, and ask the reader for a smaller result before any pixels are
 * decoded. decodeSmallImage refuses an oversized picture instead of scaling it. Failures come back
 * as a null image.
 */
#include "ui/dive_detail/media_image_decoder.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <mutex>

namespace kb::ui {

void boundImageDecoding()
{
    // Decoders may run on several threads at once; call_once makes the process-wide limit be set
    // exactly once, with the others waiting for it.
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(256); });
}

namespace {

bool sane(const QSize& size)
{
    // A format that cannot tell its size gives an invalid QSize and is refused too.
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= kMaxDeclaredSide &&
           size.height() <= kMaxDeclaredSide;
}

} // namespace

QImage decodeThumbnail(const std::filesystem::path& path, int width)
{
    boundImageDecoding();
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!sane(declared) || width <= 0)
        return {};
    // The stored orientation may swap the sides; scale the stored picture so
    // its shown width is the target.
    const bool swapped = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const int shownWidth = swapped ? declared.height() : declared.width();
    if (shownWidth > width) {
        // The scaled size applies to the stored picture, before it is turned. Stored as 4000 by
        // 3000 with a quarter turn, it shows 3000 wide; for a target of 360 the factor is 0.12,
        // the stored size becomes 480 by 360, and the result shows 360 by 480.
        const double factor = static_cast<double>(width) / shownWidth;
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::lround(declared.width() * factor))),
                                   std::max(1, static_cast<int>(std::lround(declared.height() * factor)))));
    }
    QImage image = reader.read();
    return image;
}

QImage decodeForViewer(const std::filesystem::path& path, QString* error)
{
    boundImageDecoding();
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!sane(declared)) {
        if (error)
            *error = QStringLiteral("The image cannot be read.");
        return {};
    }
    // Multiplied in 64 bits: two sides of 65,535 make about 4.29 billion, too much for an int.
    const qint64 pixels = static_cast<qint64>(declared.width()) * declared.height();
    if (pixels > kMaxViewerPixels) {
        // The square root spreads the reduction over both sides: 8000 by 20,000 is 160 million
        // pixels, the factor 0.5, the result 4000 by 10,000. The sides are cut, not rounded, so
        // the product stays within the budget.
        const double factor = std::sqrt(static_cast<double>(kMaxViewerPixels) / static_cast<double>(pixels));
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(declared.width() * factor)),
                                   std::max(1, static_cast<int>(declared.height() * factor))));
    }
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = QStringLiteral("The image cannot be read: ") + reader.errorString();
    return image;
}

QImage decodeSmallImage(const QByteArray& bytes, int maxSide)
{
    boundImageDecoding();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    // An undeclared size is let through here, which is why the decoded image is measured again
    // below.
    if (declared.isValid() && (declared.width() > maxSide || declared.height() > maxSide))
        return {};
    QImage image = reader.read();
    if (image.width() > maxSide || image.height() > maxSide)
        return {};
    return image;
}

} // namespace kb::ui
