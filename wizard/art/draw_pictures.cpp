// Draws the wizard's pictures at build time, so that they are made from this
// file alone and can be changed like code: the header band (500 x 60), the
// watermark of the first and last pages (500 x 314) and the window icon.
//
// Usage: draw_pictures <output folder>
// Writes header.png, watermark.png and icon.png (all 24-bit colour but the icon,
// which keeps an alpha channel for its round corners).
//
// No text is drawn: text needs fonts, and fonts need a running application,
// which a build step should not depend on.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

// The palette of the product: slate for depth, teal for the table side, amber
// for the moving records, paper for the page.
const QColor kSlate(0x1f, 0x36, 0x4d);
const QColor kSlateLight(0x2f, 0x55, 0x78);
const QColor kTeal(0x2a, 0x9d, 0x8f);
const QColor kAmber(0xe9, 0xb8, 0x4a);
const QColor kPaper(0xf7, 0xf5, 0xef);
const QColor kInk(0x14, 0x24, 0x33);

// A sheet of a table: a header row and `rows` rows of `cols` cells.
void drawSheet(QPainter& p, QRectF r, int rows, int cols, qreal alpha) {
  p.save();
  p.setOpacity(alpha);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawRoundedRect(r.translated(r.width() * 0.04, r.height() * 0.04), 3, 3);
  p.setBrush(kPaper);
  p.drawRoundedRect(r, 3, 3);
  const qreal rowH = r.height() / (rows + 1);
  p.setBrush(kTeal);
  p.drawRect(QRectF(r.left(), r.top(), r.width(), rowH));
  p.setPen(QPen(QColor(0x9f, 0xb3, 0xc4), 1.0));
  for (int i = 2; i <= rows; ++i) {
    const qreal y = r.top() + i * rowH;
    p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
  }
  for (int c = 1; c < cols; ++c) {
    const qreal x = r.left() + c * r.width() / cols;
    p.drawLine(QPointF(x, r.top() + rowH), QPointF(x, r.bottom() - 2));
  }
  p.restore();
}

// A database drum: an upright cylinder with two bands.
void drawDrum(QPainter& p, QRectF r, qreal alpha) {
  p.save();
  p.setOpacity(alpha);
  const qreal capH = r.height() * 0.22;
  QLinearGradient body(r.topLeft(), r.topRight());
  body.setColorAt(0.0, kSlateLight.lighter(130));
  body.setColorAt(0.55, kSlateLight);
  body.setColorAt(1.0, kSlate);
  QPainterPath path;
  path.moveTo(r.left(), r.top() + capH / 2);
  path.lineTo(r.left(), r.bottom() - capH / 2);
  path.arcTo(QRectF(r.left(), r.bottom() - capH, r.width(), capH), 180, 180);
  path.lineTo(r.right(), r.top() + capH / 2);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawPath(path);
  p.setPen(QPen(kPaper, qMax<qreal>(1.0, r.width() / 40)));
  p.setBrush(Qt::NoBrush);
  for (qreal f : {0.42, 0.68}) {
    const qreal y = r.top() + r.height() * f;
    p.drawArc(QRectF(r.left(), y - capH / 2, r.width(), capH), 180 * 16, 180 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), capH));
  p.restore();
}

// Records on their way: a row of small amber blocks that grow towards the drum.
void drawFlow(QPainter& p, QPointF from, QPointF to, int count, qreal size) {
  p.save();
  p.setPen(Qt::NoPen);
  for (int i = 0; i < count; ++i) {
    const qreal t = (i + 0.5) / count;
    const QPointF c = from + (to - from) * t;
    const qreal s = size * (0.55 + 0.45 * t);
    QColor col = kAmber;
    col.setAlphaF(0.35 + 0.65 * t);
    p.setBrush(col);
    p.drawRoundedRect(QRectF(c.x() - s / 2, c.y() - s / 4, s, s / 2), s / 8, s / 8);
  }
  p.restore();
}

QImage drawWatermark() {
  QImage img(500, 314, QImage::Format_RGB888);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The left third carries the art on a deep band; the page's controls sit on
  // the paper-coloured rest, so the band fades out before they begin.
  QLinearGradient bg(0, 0, 500, 0);
  bg.setColorAt(0.0, kSlate);
  bg.setColorAt(0.30, kSlateLight);
  bg.setColorAt(0.36, kPaper);
  bg.setColorAt(1.0, kPaper);
  p.fillRect(img.rect(), bg);
  QRadialGradient glow(QPointF(80, 250), 180);
  glow.setColorAt(0.0, QColor(0x2a, 0x9d, 0x8f, 120));
  glow.setColorAt(1.0, QColor(0x2a, 0x9d, 0x8f, 0));
  p.fillRect(QRectF(0, 0, 176, 314), glow);
  drawSheet(p, QRectF(22, 34, 92, 70), 5, 4, 0.55);
  drawSheet(p, QRectF(34, 46, 92, 70), 5, 4, 1.0);
  drawFlow(p, QPointF(80, 132), QPointF(80, 196), 4, 26);
  drawDrum(p, QRectF(48, 206, 64, 78), 1.0);
  // A thin amber rule separates the band from the page.
  p.fillRect(QRectF(172, 0, 2, 314), kAmber);
  p.end();
  return img;
}

QImage drawHeader() {
  QImage img(500, 60, QImage::Format_RGB888);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Paper under the title and subtitle on the left; the art on the right end,
  // so that the band can be widened by repeating its first column.
  QLinearGradient bg(0, 0, 500, 0);
  bg.setColorAt(0.0, kPaper);
  bg.setColorAt(0.62, kPaper);
  bg.setColorAt(0.80, kTeal.lighter(150));
  bg.setColorAt(1.0, kTeal);
  p.fillRect(img.rect(), bg);
  drawSheet(p, QRectF(392, 12, 40, 32), 4, 3, 1.0);
  drawFlow(p, QPointF(436, 30), QPointF(458, 30), 3, 9);
  drawDrum(p, QRectF(462, 10, 26, 38), 1.0);
  p.fillRect(QRectF(0, 58, 500, 2), kAmber);
  p.end();
  return img;
}

QImage drawIcon() {
  QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, 256);
  bg.setColorAt(0.0, kSlateLight);
  bg.setColorAt(1.0, kSlate);
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  drawSheet(p, QRectF(34, 44, 112, 96), 5, 3, 1.0);
  drawFlow(p, QPointF(120, 158), QPointF(150, 176), 3, 28);
  drawDrum(p, QRectF(146, 110, 80, 112), 1.0);
  p.setPen(QPen(kInk, 0));
  p.end();
  return img;
}

bool save(const QImage& img, const QString& folder, const char* name) {
  const QString path = folder + QLatin1Char('/') + QLatin1String(name);
  if (img.save(path, "PNG")) return true;
  std::fprintf(stderr, "draw_pictures: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_pictures <output folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const bool ok = save(drawHeader(), folder, "header.png") &&
                  save(drawWatermark(), folder, "watermark.png") &&
                  save(drawIcon(), folder, "icon.png");
  return ok ? 0 : 1;
}
