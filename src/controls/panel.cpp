/*
 * Paints a panel surface with theme::PaintPanel. When a caption is set, it adds the caption in
 * upper case at the top left, followed by an engraved rule to the right edge. SetCaption repaints
 * only when the text changes.
 */
#include "controls/panel.h"

#include <QPainter>

#include "controls/theme.h"

namespace vx {

Panel::Panel(QWidget* parent, const QString& title) : Control(parent), title_(title) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void Panel::SetCaption(const QString& title) {
  if (title == title_) return;
  title_ = title;
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  theme::PaintPanel(p, rect());
  // With an empty title, neither text nor rule is drawn.
  if (title_.isEmpty()) return;
  p.setFont(theme::LabelFont(10));
  p.setPen(theme::kTextDim.lighter(130));
  const QRectF band(8, 2, width() - 16, 14);
  p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, title_.toUpper());
  // An engraved rule after the title.
  const int textW = p.fontMetrics().horizontalAdvance(title_.toUpper());
  const int y = 9;
  p.setPen(theme::kPanelDark);
  p.drawLine(14 + textW, y, width() - 9, y);
  p.setPen(theme::kPanelLight);
  p.drawLine(14 + textW, y + 1, width() - 9, y + 1);
}

}  // namespace vx
