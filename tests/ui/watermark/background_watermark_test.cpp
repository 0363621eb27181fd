#include "ui/watermark/background_watermark.h"

#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

namespace {

// A plain white square stands in for the artwork so the drawn opacity can be
// read straight off the pixels.
QImage whiteSquare()
{
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

struct WatermarkFixture {
    ThemedHost host{std::string("wreck"), 0};
    QPushButton* button = nullptr;
    BackgroundWatermark* watermark = nullptr;
    int clicks = 0;

    explicit WatermarkFixture(double opacity)
    {
        auto* page = new QWidget;
        page->setAutoFillBackground(true);
        QPalette black = page->palette();
        black.setColor(QPalette::Window, Qt::black);
        page->setPalette(black);
        button = new QPushButton(QStringLiteral("Beneath"), page);
        button->setGeometry(150, 140, 100, 40);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        watermark = host.hold(new BackgroundWatermark(page, opacity));
        watermark->layer()->setImage(whiteSquare());
        host.showAt(QSize(400, 300));
    }
};

} // namespace

TEST(BackgroundWatermarkTest, ZeroOrNegativeOpacityShowsTheChildAlone)
{
    for (double opacity : {0.0, -0.1, std::nan("")}) {
        SCOPED_TRACE(opacity);
        WatermarkFixture f(opacity);
        auto* layer = f.host.findChild<WatermarkLayer*>("background-watermark-layer");
        ASSERT_NE(layer, nullptr);
        EXPECT_FALSE(layer->isVisible());
        const QImage image = f.host.grab().toImage();
        EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::black));
    }
    WatermarkFixture f(0);
    kb::test::saveScreenshot(f.host, QStringLiteral("watermark_off"));
}

TEST(BackgroundWatermarkTest, ImageAtSixPercentInTheCornerAndClicksPassThrough)
{
    WatermarkFixture f(0.06);
    WatermarkLayer* layer = f.watermark->layer();
    ASSERT_TRUE(layer->isVisible());
    // Square image in a 400 × 300 area: 45 % of the shorter side, 135
    // square, 24 px in from the bottom right corner; the centre stays clear.
    EXPECT_EQ(layer->imageRect(QSize(400, 300)), QRect(241, 141, 135, 135));
    EXPECT_FALSE(layer->imageRect(QSize(400, 300)).contains(200, 150));
    // A tiny area keeps the image inside it.
    EXPECT_EQ(layer->imageRect(QSize(30, 20)), QRect(0, 0, 9, 9));

    const QImage image = kb::test::saveScreenshot(f.host, QStringLiteral("watermark_6_percent_test_image"));
    // White at 6 % over black: round(255 * 0.06) = 15, give or take rounding.
    const QColor inside = image.pixelColor(300, 200);
    EXPECT_NEAR(inside.red(), 15, 1);
    EXPECT_NEAR(inside.green(), 15, 1);
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::black)); // outside the box

    // The button beneath gets the click at the centre, under the image.
    const QPoint centre = f.button->mapTo(&f.host, f.button->rect().center());
    EXPECT_EQ(f.host.childAt(centre), f.button);
    QTest::mouseClick(f.button, Qt::LeftButton);
    EXPECT_EQ(f.clicks, 1);

    // Repaints reuse the one scaled copy for the size.
    const int scaled = layer->scaleCount();
    (void)f.host.grab();
    (void)f.host.grab();
    EXPECT_EQ(layer->scaleCount(), scaled);
    f.host.resize(500, 300);
    (void)f.host.grab();
    EXPECT_EQ(layer->scaleCount(), scaled + 1);
}

// A widget kept clear (a map and its button, fields to fill in) shows no
// watermark over it, from where it stands now; the rest keeps it.
TEST(BackgroundWatermarkTest, AWidgetKeptClearShowsNoWatermarkOverIt)
{
    WatermarkFixture f(0.06);
    auto* fields = new QWidget(f.watermark->child());
    fields->setAutoFillBackground(true);
    QPalette black = fields->palette();
    black.setColor(QPalette::Window, Qt::black);
    fields->setPalette(black);
    fields->setGeometry(260, 150, 60, 60); // under the image
    fields->show();
    keepClearOfWatermark(*fields);
    keepClearOfWatermark(*fields); // once is enough, twice does no harm
    const QImage image = kb::test::saveScreenshot(f.host, QStringLiteral("watermark_kept_clear"));
    EXPECT_EQ(image.pixelColor(290, 180), QColor(Qt::black)) << "drawn over the kept widget";
    EXPECT_NEAR(image.pixelColor(350, 250).red(), 15, 1) << "not drawn beside it";
    // Moved, it is kept clear where it stands; hidden, the mark is whole.
    fields->move(320, 220);
    QImage moved = f.host.grab().toImage();
    EXPECT_EQ(moved.pixelColor(350, 250), QColor(Qt::black));
    EXPECT_NEAR(moved.pixelColor(290, 180).red(), 15, 1);
    fields->hide();
    EXPECT_NEAR(f.host.grab().toImage().pixelColor(350, 250).red(), 15, 1);
}

// Every text and field under the mark is clear of it, with nothing asked of
// the screen: a label, a field, a widget that paints its own text and the
// rows of a list; the ground between them and below the last row keeps it.
TEST(BackgroundWatermarkTest, EveryTextAndFieldUnderTheMarkIsClearOfIt)
{
    WatermarkFixture f(0.06);
    QWidget* page = f.watermark->child();
    const auto black = [](QWidget* w) {
        w->setAutoFillBackground(true);
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::Base, Qt::black);
        w->setPalette(palette);
        w->setStyleSheet(QStringLiteral("background: black; border: none;"));
    };
    // A card (a plain holder) with a label in it; a field; a painted widget.
    auto* card = new QWidget(page);
    card->setGeometry(245, 145, 60, 60);
    auto* label = new QLabel(QStringLiteral("Size"), card);
    label->setGeometry(0, 0, 60, 20);
    black(label);
    auto* field = new QLineEdit(page);
    field->setGeometry(310, 145, 60, 24);
    black(field);
    struct Painted : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
    };
    auto* painted = new Painted(page);
    painted->setGeometry(310, 180, 60, 20);
    // A list of two rows, taller than them.
    auto* list = new QListWidget(page);
    list->addItems({QStringLiteral("Row 1"), QStringLiteral("Row 2")});
    list->setGeometry(245, 215, 125, 55);
    black(list);
    for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(field), static_cast<QWidget*>(painted),
                       static_cast<QWidget*>(list)})
        w->show();
    QApplication::processEvents();
    const QImage image = kb::test::saveScreenshot(f.host, QStringLiteral("watermark_clear_of_texts_and_fields"));
    const int rowsBottom =
        list->viewport()->mapTo(&f.host, QPoint(0, list->visualItemRect(list->item(1)).bottom())).y();
    for (const QPoint at : {QPoint(250, 150), QPoint(360, 150), QPoint(360, 190), QPoint(300, 220)})
        EXPECT_EQ(image.pixelColor(at), QColor(Qt::black)) << "drawn over the text at " << at.x() << "," << at.y();
    EXPECT_NEAR(image.pixelColor(250, 190).red(), 15, 1) << "not drawn on the card's ground";
    ASSERT_LT(rowsBottom + 4, 268);
    EXPECT_NEAR(image.pixelColor(300, rowsBottom + 4).red(), 15, 1) << "not drawn below the last row";
}

TEST(BackgroundWatermarkTest, TheArtworkOverAScreen)
{
    ThemedHost host(std::string("wreck"), 0);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QPushButton(QStringLiteral("A button under the watermark")));
    layout->addStretch(1);
    host.hold(new BackgroundWatermark(page, 0.06));
    host.showAt(QSize(800, 500));
    ASSERT_FALSE(WatermarkLayer::defaultImage().isNull());
    kb::test::saveScreenshot(host, QStringLiteral("watermark_6_percent_artwork"));
    // The same at full strength, to see the artwork itself.
    host.findChild<BackgroundWatermark*>()->setOpacity(1.0);
    kb::test::saveScreenshot(host, QStringLiteral("watermark_full_artwork"));
}
