// A full-screen page showing one PDF attachment from its local file: its
// pages in a column, 10 px apart, zoomed from 1x to 20x. The document
// opens on a worker while the page is up; leaving first is clean, and a file that
// is no PDF shows why in the page area. QPdfView draws its own pages, so
// the pages keep its plain white sheet without a shadow or a fade-in.
#pragma once

#include "ui/viewers/attachment_viewer_frame.h"

class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedLayout;

namespace kb::ui {

class PdfViewerScreen : public AttachmentViewerFrame {
    Q_OBJECT

public:
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 20.0;
    static constexpr int kPageSpacing = 10;

    PdfViewerScreen(std::filesystem::path file, const QString& title, model::FileAttachment attachment,
                    std::function<void()> onDelete, repair::ShareService* share, QWidget* parent = nullptr);
    ~PdfViewerScreen() override;

    /// The open document; none until it has opened (on a worker).
    [[nodiscard]] QPdfDocument* document() const { return m_document; }
    [[nodiscard]] QPdfView* view() const { return m_view; }
    /// The open ended (either way).
    [[nodiscard]] bool isSettled() const { return m_settled; }
    /// The error text shown, empty when the document opened.
    [[nodiscard]] QString errorText() const;
    /// Zoom by a factor, held within 1x (pages as wide as the view) to 20x.
    void zoomBy(double factor);
    [[nodiscard]] double zoom() const { return m_zoom; }

Q_SIGNALS:
    void settled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openDocument();
    /// Takes `document` (opened on a worker, no parent) and shows it or why
    /// it did not open.
    void showOpened(QPdfDocument* document, int error);

    QPdfDocument* m_document;
    QPdfView* m_view;
    QLabel* m_error;
    QStackedLayout* m_stack;
    bool m_settled = false;
    double m_zoom = 1.0;
};

/// The text of a document's open error.
[[nodiscard]] QString pdfErrorText(int error);

} // namespace kb::ui
