#include "ui/viewers/pdf_viewer_screen.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QStackedLayout>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kb::ui {
namespace {

struct OpenedPdf {
    QPdfDocument* document = nullptr; ///< no parent; lives in the thread asked for
    QPdfDocument::Error error = QPdfDocument::Error::Unknown;
};

// On a worker: reading and parsing a file of up to 25 MB takes long enough to
// freeze the window. The document is handed to `home` (the page's thread)
// once open, so the view and the page own it from there.
OpenedPdf openPdfOnWorker(const QString& path, QThread* home)
{
    OpenedPdf opened;
    opened.document = new QPdfDocument;
    opened.error = opened.document->load(path);
    if (opened.error == QPdfDocument::Error::None)
        (void)opened.document->pageCount(); // the page tree, read here too
    opened.document->moveToThread(home);
    return opened;
}

} // namespace

QString pdfErrorText(int error)
{
    switch (static_cast<QPdfDocument::Error>(error)) {
    case QPdfDocument::Error::None:
        return {};
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("The PDF file was not found.");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("This file is not a valid PDF document.");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("This PDF is protected by a password.");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("This PDF uses a security scheme that is not supported.");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QStringLiteral("The PDF is not available yet.");
    case QPdfDocument::Error::Unknown:
        break;
    }
    return QStringLiteral("The PDF could not be opened.");
}

PdfViewerScreen::PdfViewerScreen(std::filesystem::path file, const QString& title, model::FileAttachment attachment,
                                 std::function<void()> onDelete, repair::ShareService* share, QWidget* parent)
    : AttachmentViewerFrame(std::move(file), title, std::move(attachment), std::move(onDelete), share,
                            {QStringLiteral("PDF info"),
                             QStringLiteral("The PDF will be removed from this dive. You can re-upload it later if you "
                                            "change your mind."),
                             QStringLiteral("The PDF will be removed from this dive. It was never uploaded: this computer "
                                            "holds the only copy Keelbright keeps, and deleting removes it. Save a copy "
                                            "first to keep the file.")},
                            parent)
    , m_document(nullptr)
{
    setObjectName(QStringLiteral("pdf-viewer-screen"));
    auto* body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_view = new QPdfView(body);
    m_view->setObjectName(QStringLiteral("pdf-viewer-view"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setPageSpacing(kPageSpacing);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setStyleSheet(QStringLiteral("background: black;"));
    QPalette dark = m_view->palette();
    dark.setColor(QPalette::Dark, Qt::black);
    m_view->setPalette(dark);
    m_view->viewport()->installEventFilter(this);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("pdf-viewer-error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: white; background: black; padding: 24px;"));
    // While the document opens the page area stays empty.
    auto* empty = new QWidget(body);
    empty->setStyleSheet(QStringLiteral("background: black;"));
    m_stack->addWidget(empty);
    m_stack->addWidget(m_view);
    m_stack->addWidget(m_error);
    m_stack->setCurrentWidget(empty);
    setBody(body);
    // Opened on a worker; the page area stays empty until it is open.
    openDocument();
}

PdfViewerScreen::~PdfViewerScreen()
{
    m_view->setDocument(nullptr);
    if (m_document)
        m_document->close();
}

void PdfViewerScreen::openDocument()
{
    // Captureless, so the coroutine keeps only its parameters: the page may
    // go while the worker reads, and then the document goes with the frame.
    [](QPointer<PdfViewerScreen> self, QString path) -> QCoro::Task<> {
        QFuture<OpenedPdf> opening = QtConcurrent::run(&openPdfOnWorker, path, QThread::currentThread());
        const OpenedPdf opened = co_await opening;
        // A small file can be open before the constructor returns, and the
        // await above then does not suspend: the page is still shown from
        // the event loop, after whoever made it has connected to `settled`.
        auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
        if (!self) {
            delete opened.document;
            co_return;
        }
        self->showOpened(opened.document, static_cast<int>(opened.error));
    }(QPointer<PdfViewerScreen>(this), QString::fromStdString(file().string()));
}

void PdfViewerScreen::showOpened(QPdfDocument* document, int error)
{
    document->setParent(this);
    m_document = document;
    const auto status = static_cast<QPdfDocument::Error>(error);
    if (status == QPdfDocument::Error::None && m_document->pageCount() > 0) {
        m_view->setDocument(m_document);
        m_stack->setCurrentWidget(m_view);
    } else {
        m_error->setText(status == QPdfDocument::Error::None ? QStringLiteral("This PDF has no pages.")
                                                             : pdfErrorText(error));
        m_stack->setCurrentWidget(m_error);
    }
    m_settled = true;
    emit settled();
}

QString PdfViewerScreen::errorText() const
{
    return m_stack->currentWidget() == m_error ? m_error->text() : QString();
}

void PdfViewerScreen::zoomBy(double factor)
{
    m_zoom = std::clamp(m_zoom * factor, kMinZoom, kMaxZoom);
    if (m_zoom <= kMinZoom || !m_document || m_document->pageCount() == 0) {
        m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        return;
    }
    // 1x is the page as wide as the view: scale from there.
    const QMargins margins = m_view->documentMargins();
    const double available = m_view->viewport()->width() - margins.left() - margins.right();
    const double pagePixels = m_document->pagePointSize(0).width() / 72.0 * m_view->logicalDpiX();
    const double fit = pagePixels > 0 ? available / pagePixels : 1.0;
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(fit * m_zoom);
}

bool PdfViewerScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                zoomBy(std::pow(1.2, wheel->angleDelta().y() / 120.0));
                return true;
            }
        } else if (event->type() == QEvent::NativeGesture) {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                zoomBy(1.0 + gesture->value());
                return true;
            }
        }
    }
    return AttachmentViewerFrame::eventFilter(watched, event);
}

} // namespace kb::ui
