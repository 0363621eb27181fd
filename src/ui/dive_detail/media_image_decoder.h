// Decoding attachment images, which arrive from other devices through sync
// and so are untrusted: the decoder is asked for the size it will produce
// first, and nothing is decoded past the pixel budget.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <filesystem>

namespace kb::ui {

/// Largest picture the viewer holds: 40 megapixels (160 MB in 32-bit pixels).
inline constexpr qint64 kMaxViewerPixels = 40'000'000;
/// Widest side any decoder may claim before decoding is refused.
inline constexpr int kMaxDeclaredSide = 65'535;

/// Called once before decoding: sets Qt's allocation limit for image
/// readers (256 MB), which also bounds formats that cannot decode scaled.
void boundImageDecoding();

/// The image at `path` decoded at `width` pixels wide (height in
/// proportion, never wider than the picture itself), for a tile. A null
/// image when it cannot be read or declares an absurd size. Safe on any
/// thread.
[[nodiscard]] QImage decodeThumbnail(const std::filesystem::path& path, int width);

/// The image at `path` for the full-screen viewer: at its own size, or
/// scaled down to kMaxViewerPixels. Sets `error` when it cannot be shown.
[[nodiscard]] QImage decodeForViewer(const std::filesystem::path& path, QString* error = nullptr);

/// An image from bytes (a favicon reply), at most `maxSide` square; null
/// when it cannot be decoded or claims more.
[[nodiscard]] QImage decodeSmallImage(const QByteArray& bytes, int maxSide);

} // namespace kb::ui
