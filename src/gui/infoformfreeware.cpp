/*
 * Builds the about dialog as a single instance. showInstance creates it on first use and runs
 * Form_Load once to place it, title it and fill its text; otherwise it only brings the open one
 * forward. The dialog deletes itself on close, so the QPointer s_instance turns null and the next
 * call builds a fresh one with the current year. Each button carries an index, which Btn and
 * Btn_Click map to its command, and WrapButton wraps the long captions.
 */
#include "gui/infoformfreeware.h"

#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "util/fileutil.h"
#include "info/aboutinfo.h"
#include "gui/artwidgets.h"
#include "gui/programlook.h"
#include "gui/twips.h"
#include "info/weblinks.h"

namespace {

// A push button whose caption wraps onto several lines, as the long captions here need.
class WrapButton : public QPushButton {
public:
    WrapButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    // Lets the style draw the button with an empty caption, then draws the caption itself into the
    // contents rectangle with word wrap, which the style's own drawing does not do.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        // Moves the text by the style's press offset so it shifts with a pressed button.
        if (isDown()) {
            r.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                        style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
        }
        int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
        // Hides the & marks where the style does not underline shortcuts now; this changes only
        // the painting.
        if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &opt, this))
            flags |= Qt::TextHideMnemonic;
        p.drawItemText(r, flags, palette(), isEnabled(), text(), QPalette::ButtonText);
    }
};

}  // namespace

QPointer<InfoFormFreeware> InfoFormFreeware::s_instance;

InfoFormFreeware* InfoFormFreeware::showInstance(QWidget* parent) {
    // A null pointer means no window is open, also after a closed one deleted itself. Form_Load
    // runs only for a new window, so an open one keeps its position and text.
    if (!s_instance) {
        s_instance = new InfoFormFreeware(parent);
        s_instance->Form_Load();
    }
    s_instance->show();
    s_instance->raise();
    s_instance->activateWindow();
    return s_instance;
}

InfoFormFreeware* InfoFormFreeware::instance() { return s_instance; }

InfoFormFreeware::InfoFormFreeware(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("InfoFormFreeware"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(false);
    setWindowIcon(artIcon(QStringLiteral("info")));
    QFont controlFont = font();
    controlFont.setPointSizeF(kControlFontPointSize);
    setFont(controlFont);
    // Fixed size, converted by px like the child rectangles, so the layout cannot be resized.
    setFixedSize(px(9390), px(6360));

    m_image1 = createMakerBanner(BannerForm::Upright, this);
    m_image1->setGeometry(twipsRect(90, 120, 915, 6135));
    connect(m_image1, &ArtPicture::clicked, this, &InfoFormFreeware::Image1_Click);

    m_label0 = new QLabel(this);
    m_label0->setObjectName(QStringLiteral("Label"));
    m_label0->setProperty("index", 0);
    m_label0->setGeometry(twipsRect(1140, 120, 8115, 5415));
    m_label0->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label0->setWordWrap(true);
    m_label0->setTextFormat(Qt::PlainText);
    QFont textFont(QStringLiteral("Arial"));
    textFont.setStyleHint(QFont::SansSerif);
    textFont.setPointSizeF(9.75);
    m_label0->setFont(textFont);

    m_line1 = new QFrame(this);
    m_line1->setObjectName(QStringLiteral("Line1"));
    m_line1->setFrameShape(QFrame::HLine);
    m_line1->setFrameShadow(QFrame::Sunken);
    // The two-pixel sunken line straddles its position: one pixel above it, one below.
    m_line1->setGeometry(px(1140), px(5580) - 1, px(9300) - px(1140), 2);

    // Every button is named Btn and told apart by its index property; the lambda captures the
    // index, so one handler serves all three.
    auto makeButton = [this](int index, const QString& caption, const QRect& geometry) {
        auto* b = new WrapButton(caption, this);
        b->setObjectName(QStringLiteral("Btn"));
        b->setProperty("index", index);
        b->setAutoDefault(false);
        b->setGeometry(geometry);
        connect(b, &QPushButton::clicked, this, [this, index] { Btn_Click(index); });
        return b;
    };
    m_btn1 = makeButton(1, QStringLiteral("Auf Tervano nach neuer &Version dieser Software suchen"),
                        twipsRect(1140, 5700, 2655, 555));
    m_btn0 = makeButton(0, QStringLiteral("&E-Mail an Tervano schreiben"),
                        twipsRect(6480, 5700, 1575, 555));
    m_btn3 = makeButton(3, QStringLiteral("&Fenster schliessen"), twipsRect(8190, 5700, 1125, 555));
    setTabOrder(m_btn1, m_btn0);
    setTabOrder(m_btn0, m_btn3);
    // Focus starts on the update-search button, the first in the tab order set just above.
    m_btn1->setFocus();
}

QPushButton* InfoFormFreeware::Btn(int index) const {
    switch (index) {
        case 0: return m_btn0;
        case 1: return m_btn1;
        case 3: return m_btn3;
        // Index 2 has no button; it and any other number give nullptr.
        default: return nullptr;
    }
}

QLabel* InfoFormFreeware::Label(int index) const { return index == 0 ? m_label0 : nullptr; }

void InfoFormFreeware::Form_Load() {
    // Placed by the parent's screen when there is a parent, else by its own screen. With no screen
    // the window stays where Qt put it.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (screen) move(AboutWindowPosition(screen->geometry(), frameGeometry().size()));
    setWindowTitle(AboutCaption());
    showAboutText(QDate::currentDate().year());
}

void InfoFormFreeware::showAboutText(int year) {
    // The text keeps its carriage returns; the label breaks its lines there.
    m_label0->setText(AboutText(year).replace(QChar(13), QChar(10)));
}

void InfoFormFreeware::Btn_Click(int index) {
    switch (index) {
        case 0: OpenOrSay(AboutMailAddress()); break;
        case 1: OpenOrSay(UpdateSearchAddress()); break;
        // close ends in deletion, because of WA_DeleteOnClose set in the constructor.
        case 3: close(); break;
        default: break;
    }
}

void InfoFormFreeware::Image1_Click() { OpenMakerHomePage(); }

void CenterFormOnScreen(QWidget* form) {
    QScreen* screen = form->screen();
    // Without a screen the window keeps its position.
    if (!screen) return;
    form->move(CenteredPosition(screen->geometry(), form->frameGeometry().size()));
}
