// The font files the application ships (Inter for text, JetBrains Mono for
// numbers), so every machine draws the same faces whatever it has installed.
#pragma once

#include <QStringList>

namespace kb::ui {

struct BundledFontsResult {
    QStringList families; ///< families the font database registered, deduplicated
    QStringList failures; ///< resource paths that could not be registered
};

/// Registers every bundled font file with the application's font database and
/// makes the number family name (kNumberFontFamily, "JetBrainsMono") resolve
/// to the registered "JetBrains Mono". Needs a QGuiApplication. Safe to call
/// more than once: the files are registered on the first call only, later
/// calls return the first result.
BundledFontsResult registerBundledFonts();

/// Starts reading the bundled font files (unpacking them from the resources)
/// on a thread of their own, so that the registration later only hands the
/// bytes to the font database. Needs no application object; registering
/// waits for the read. Safe to call more than once.
void preloadBundledFonts();

/// Waits for a read preloadBundledFonts() started, if one was: the read
/// uses the application's resources, so it must end before they do.
void waitForBundledFontRead();

} // namespace kb::ui
