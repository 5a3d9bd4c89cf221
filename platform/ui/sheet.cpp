/*
 * Runs property sheets and wizards as one modal Qt dialog whose pages are kit dialogs, each built
 * into its own holder widget the first time it is shown. A property sheet puts the holders in a
 * tab widget; a wizard stacks them in one fixed area with a header band and a watermark, showing
 * one at a time. Buttons, keys, tab clicks and the close box all go through pressed() or
 * tab_changed(), which ask the current page's handler before leaving it, applying, resetting or
 * finishing. Each running sheet is kept in a list while it lives, so active_sheet() finds the
 * innermost one.
 */
#include "platform/ui/sheet.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <QWindow>
#include <algorithm>

#include "platform/ui/dialog_internal.h"
#include "platform/ui/resources.h"

namespace ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A picture at its own size: "bitmap:N" of the program's pictures, or an image file; null
// when there is none.
QPixmap picture_pixmap(const std::string& name) {
    // An empty name means no picture. Otherwise the pixmap uses the first size the icon offers, so
    // the picture is shown at its own size rather than scaled.
    if (name.empty()) return {};
    const QIcon icon = detail::picture(name);
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QPixmap() : icon.pixmap(sizes.front());
}

class sheet_window;

// The sheets whose run() has started and whose window still exists, in start order; the destructor
// takes each one out again.
std::vector<sheet_window*>& running() {
    static std::vector<sheet_window*> list;
    return list;
}

class sheet_window : public QDialog, public sheet, public detail::sheet_link {
public:
    sheet_window(const sheet_template& t, QWidget* owner)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint),
          t_(t),
          pages_(t.pages.size(), nullptr) {
        setWindowTitle(qs(t.caption));
        setSizeGripEnabled(false);
        // The pages' font for the whole sheet: tabs, header and buttons as well.
        const dialog_template* first = t.pages.empty() ? nullptr : find_dialog(t.pages.front().dialog_id);
        // Falls back to 9 points only when there is no first page; run_sheet never builds a window
        // without pages.
        const int point_size = first != nullptr ? first->point_size : 9;
        setFont(detail::dialog_font(point_size));
        auto* outer = new QVBoxLayout(this);
        // A fixed size constraint stops the window from being resized, so the page room computed
        // below stays exact.
        outer->setSizeConstraint(QLayout::SetFixedSize);

        // Every page gets the room of the largest, as the system's sheets do.
        int width = 0, height = 0;
        std::vector<QSize> sizes;
        for (const sheet_page& p : t.pages) {
            QSize size;
            if (const dialog_template* d = find_dialog(p.dialog_id)) {
                int bx = 0, by = 0;
                detail::base_units(d->point_size, bx, by);
                // Converts dialog units to pixels: for example cx 200 with a base unit of 6 gives
                // 300 pixels wide, and cy 160 with a base unit of 16 gives 320 high.
                size = QSize(detail::mul_div(d->cx, bx, 4), detail::mul_div(d->cy, by, 8));
            }
            sizes.push_back(size);
            // Wizard pages without a header are left out here, because they sit beside the
            // watermark and lay_out_wizard sizes the area for them separately.
            if (!t.wizard || !p.hide_header) {
                width = std::max(width, size.width());
                height = std::max(height, size.height());
            }
        }
        for (size_t i = 0; i < t.pages.size(); ++i) {
            auto* holder = new QWidget;
            // Wizard holders get their geometry in lay_out_wizard instead of a fixed size.
            if (!t.wizard) holder->setFixedSize(width, height);
            holders_.push_back(holder);
        }

        if (t.wizard) {
            lay_out_wizard(point_size, sizes, width, height);
            outer->addWidget(area_);
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            outer->addWidget(line);
        } else {
            tabs_ = new QTabWidget;
            // The object name is the control's number, which is how scripts and help find the
            // sheet's own controls.
            tabs_->setObjectName(QString::number(id_sheet_tabs));
            for (size_t i = 0; i < holders_.size(); ++i) {
                const dialog_template* d = find_dialog(t.pages[i].dialog_id);
                tabs_->addTab(holders_[i], d != nullptr ? qs(d->caption) : QString());
            }
            // Connected after every tab is added, so adding tabs here does not reach tab_changed
            // before run() picks the start page.
            QObject::connect(tabs_, &QTabWidget::currentChanged, this,
                             [this](int index) { tab_changed(index); });
            outer->addWidget(tabs_);
        }

        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto button = [&](detail::kit_text text, sheet_button which) {
            auto* b = new QPushButton(detail::kit_string(text));
            b->setObjectName(QString::number(control_id(which)));
            // Auto-default is off so a focused button does not become the Enter target; Enter is
            // handled in keyPressEvent instead.
            b->setAutoDefault(false);
            QObject::connect(b, &QPushButton::clicked, this, [this, which] { pressed(which); });
            row->addWidget(b);
            return b;
        };
        if (t.wizard) {
            back_ = button(detail::kit_text::back, sheet_button::back);
            next_ = button(detail::kit_text::next, sheet_button::next);
            finish_ = button(detail::kit_text::finish, sheet_button::finish);
            cancel_ = button(detail::kit_text::cancel, sheet_button::cancel);
            // Finish starts hidden; set_wizard_buttons shows it in place of Next when a page asks
            // for it.
            finish_->hide();
        } else {
            ok_ = button(detail::kit_text::ok, sheet_button::ok);
            cancel_ = button(detail::kit_text::cancel, sheet_button::cancel);
            apply_ = button(detail::kit_text::apply, sheet_button::apply);
            // Apply stays greyed until a page reports a change through page_changed.
            apply_->setEnabled(false);
            ok_->setDefault(true);
        }
        outer->addLayout(row);
    }

    ~sheet_window() override {
        // Only pages that were actually shown have a state to dispose.
        for (detail::dialog_state* p : pages_)
            if (p != nullptr) detail::dispose(p, false);
        auto& list = running();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    int run() {
        running().push_back(this);
        // run_sheet guarantees at least one page, so the range is never empty; an out-of-range
        // start page is pulled to the first or last page.
        const int start = std::clamp(t_.start_page, 0, static_cast<int>(t_.pages.size()) - 1);
        if (t_.wizard) {
            activate(start);
        } else {
            // quiet_ keeps tab_changed out of the switch, so the start page is activated exactly
            // once, also when the tab was already at that index and no signal fires.
            quiet_ = true;
            tabs_->setCurrentIndex(start);
            quiet_ = false;
            activate(start);
        }
        detail::notify_modal_started();
        detail::run_modal_loop(*this);
        // result_ is set by end(), so it is 1 after OK or Finish and 0 after Cancel.
        return result_;
    }

    // sheet
    QWidget* window() const override { return const_cast<sheet_window*>(this); }
    int current_page() const override { return current_; }
    dialog* page(int index) const override {
        // Null both for indexes outside the sheet and for pages not yet created.
        if (index < 0 || index >= static_cast<int>(pages_.size()) || pages_[index] == nullptr)
            return nullptr;
        return pages_[index]->self.get();
    }
    void select_page(int index) override {
        if (tabs_ != nullptr && index >= 0 && index < tabs_->count()) tabs_->setCurrentIndex(index);
    }
    void press(sheet_button b) override {
        // Clicking goes through the button's clicked signal, so a scripted press takes the same
        // path as the user's.
        if (QPushButton* button = button_of(b))
            if (!button->isHidden() && button->isEnabled()) button->click();
    }
    bool button_enabled(sheet_button b) const override {
        QPushButton* button = button_of(b);
        return button != nullptr && !button->isHidden() && button->isEnabled();
    }
    bool button_shown(sheet_button b) const override {
        QPushButton* button = button_of(b);
        return button != nullptr && !button->isHidden();
    }
    std::string header_title() const override {
        // Empty for property sheets, which have no title label, and for wizard pages that hide the
        // header.
        return title_ != nullptr && header_->isVisible() ? title_->text().toStdString() : std::string();
    }

    // sheet_link
    void page_changed(dialog&) override {
        // Wizards have no Apply button, so a change there does nothing.
        if (apply_ != nullptr) apply_->setEnabled(true);
    }
    void set_wizard_buttons(unsigned buttons) override {
        if (!t_.wizard) return;
        back_->setEnabled(buttons & wizard_back);
        // Either finish bit replaces Next with Finish; for example wizard_back with
        // wizard_disabled_finish enables Back, hides Next and shows a greyed Finish that is still
        // the default.
        const bool finishing = buttons & (wizard_finish | wizard_disabled_finish);
        next_->setVisible(!finishing);
        next_->setEnabled(buttons & wizard_next);
        finish_->setVisible(finishing);
        finish_->setEnabled(buttons & wizard_finish);
        // The button Enter presses is the default one, as the buttons show it.
        next_->setDefault(!finishing);
        finish_->setDefault(finishing);
    }
    QWidget* sheet_frame() const override { return const_cast<sheet_window*>(this); }

    // Empty so that nothing Qt does through reject() closes the sheet; it ends only through end(),
    // after Cancel has reset the pages.
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // In a wizard Enter follows whichever of Finish or Next is shown; press() still
            // ignores it when that button is greyed.
            if (t_.wizard)
                press(finish_->isVisible() ? sheet_button::finish : sheet_button::next);
            else
                press(sheet_button::ok);
            return;
        case Qt::Key_Escape: press(sheet_button::cancel); return;
        case Qt::Key_F1:
            if (event->modifiers() & Qt::ShiftModifier) {
                // Shift+F1 starts What's This mode, whose clicks on the sheet's own controls reach
                // event() below.
                QWhatsThis::enterWhatsThisMode();
            } else if (dialog* d = page(current_)) {
                const int own = own_control(focusWidget());
                // Help on a sheet control uses that control's number; otherwise the page answers
                // for its own focused control.
                d->handler().on_help(*d, own != 0 ? own : d->focus_id());
            }
            return;
        // Passes to QWidget rather than QDialog, so QDialog's own Enter and Escape handling never
        // runs.
        default: QWidget::keyPressEvent(event);
        }
    }

    // What's This: a click that no page's control answered, on the sheet's own controls.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::WhatsThis && event->type() != QEvent::QueryWhatsThis)
            return QDialog::event(event);
        const int id = own_control(childAt(static_cast<QHelpEvent*>(event)->pos()));
        dialog* d = page(current_);
        // A point on a page's control, or on nothing of the sheet's, is left unanswered so the
        // page's own What's This handling applies.
        if (id == 0 || d == nullptr) {
            event->ignore();
            return false;
        }
        event->accept();
        // QueryWhatsThis only needs accepting to mark the control as having help; the request to
        // the page is sent on the real WhatsThis click.
        if (event->type() == QEvent::WhatsThis) {
            QWhatsThis::leaveWhatsThisMode();
            d->handler().on_help(*d, id);
        }
        return true;
    }

    void closeEvent(QCloseEvent* event) override {
        // The close box never closes the window directly; it acts as Cancel, which resets the
        // pages first.
        event->ignore();
        if (!finished_) press(sheet_button::cancel);
    }

private:
    static int control_id(sheet_button b) {
        switch (b) {
        case sheet_button::ok: return id_ok;
        case sheet_button::cancel: return id_cancel;
        case sheet_button::apply: return id_apply_now;
        case sheet_button::back: return id_wizard_back;
        case sheet_button::next: return id_wizard_next;
        case sheet_button::finish: return id_wizard_finish;
        }
        // Not reached for any listed button; it keeps the function returning a value.
        return 0;
    }

    // The number of the sheet's own control that holds `w` (its tabs, or a button); 0 for
    // anything else, a page's controls included.
    int own_control(QWidget* w) const {
        for (; w != nullptr && w != this; w = w->parentWidget()) {
            // A holder is checked before tabs_ because holders sit inside the tab widget: walking
            // up from a page's control reaches its holder first and yields 0.
            if (std::find(holders_.begin(), holders_.end(), w) != holders_.end()) return 0;
            if (w == tabs_) return id_sheet_tabs;
            for (sheet_button b : {sheet_button::ok, sheet_button::cancel, sheet_button::apply,
                                   sheet_button::back, sheet_button::next, sheet_button::finish})
                if (w == button_of(b)) return control_id(b);
        }
        return 0;
    }

    QPushButton* button_of(sheet_button b) const {
        switch (b) {
        case sheet_button::ok: return ok_;
        case sheet_button::cancel: return cancel_;
        case sheet_button::apply: return apply_;
        case sheet_button::back: return back_;
        case sheet_button::next: return next_;
        case sheet_button::finish: return finish_;
        }
        // Buttons the sheet's kind lacks, such as Back in a property sheet, stay null here.
        return nullptr;
    }

    detail::dialog_state* create(int index) {
        if (pages_[index] == nullptr) {
            const dialog_template* d = find_dialog(t_.pages[index].dialog_id);
            // run_sheet has already checked that every page's template exists, so d is not null.
            detail::dialog_state* s =
                detail::build(*d, *t_.pages[index].handler, nullptr, holders_[index], false);
            // Links the page to this sheet, so its sheet_changed and set_wizard_buttons calls
            // reach page_changed and set_wizard_buttons here.
            s->sheet = this;
            pages_[index] = s;
            s->client->show();
            // The client is shown before initialise, so the page is visible in its holder by the
            // time its handler initialises it.
            detail::initialise(*s);
        }
        return pages_[index];
    }

    // The wizard's pages share one area, as the system's wizards lay them out: the pages with a
    // header show it as a band across the top (title, subtitle and the header picture at the
    // right) above the page; the pages without (the first and the last) give the band and the
    // page's room to the watermark picture, at the left of the whole height, and take the rest
    // of the width. The area is as wide as the widest page needs and as high as the band and the
    // highest page, so that the window keeps its size from page to page.
    void lay_out_wizard(int point_size, const std::vector<QSize>& sizes, int width, int height) {
        // Created with the sheet as parent so the header labels inherit the sheet's font before
        // the band is measured.
        area_ = new QWidget(this);  // the sheet's font from the start, for the band's measure
        header_ = new QWidget(area_);
        header_->setAutoFillBackground(true);
        header_->setBackgroundRole(QPalette::Base);
        auto* header_layout = new QHBoxLayout(header_);
        auto* texts = new QVBoxLayout;
        title_ = new QLabel;
        QFont bold = detail::dialog_font(point_size);
        bold.setBold(true);
        title_->setFont(bold);
        subtitle_ = new QLabel;
        subtitle_->setWordWrap(true);
        subtitle_->setIndent(16);
        texts->addWidget(title_);
        texts->addWidget(subtitle_);
        texts->addStretch(1);
        header_layout->addLayout(texts, 1);
        const QPixmap header_picture = picture_pixmap(t_.header_image);
        if (!header_picture.isNull()) {
            auto* picture = new QLabel;
            picture->setObjectName("wizard_header_picture");
            picture->setPixmap(header_picture);
            header_layout->addWidget(picture, 0, Qt::AlignTop);
        }
        auto* band_line = new QFrame(area_);
        band_line->setFrameShape(QFrame::HLine);
        band_line->setFrameShadow(QFrame::Sunken);
        header_line_ = band_line;

        // The band is as high as the longest title and subtitle need.
        int band = 0;
        for (const sheet_page& p : t_.pages) {
            if (p.hide_header) continue;
            title_->setText(qs(p.header_title));
            subtitle_->setText(qs(p.header_subtitle));
            // Each header page's texts are tried in turn; the height for the full width counts the
            // wrapped subtitle lines, and the largest wins.
            band = std::max(band, header_layout->hasHeightForWidth() ? header_layout->totalHeightForWidth(width)
                                                                     : header_layout->totalSizeHint().height());
        }
        const int line = band_line->sizeHint().height();

        // The watermark, scaled to the area's height; pages without a header that need more
        // room than the others widen or heighten the area.
        const QPixmap watermark = picture_pixmap(t_.watermark_image);
        // For example a band of 60, a line of 2 and pages 300 high give 362; a header-less page
        // 400 high raises the total to 400.
        int total = band + line + height;
        for (size_t i = 0; i < t_.pages.size(); ++i)
            if (t_.pages[i].hide_header) total = std::max(total, sizes[i].height());
        // A 100 by 200 watermark scaled to a total of 400 becomes 200 wide, so a header-less page
        // 300 wide widens the area to at least 500.
        const QPixmap shown = watermark.isNull() ? watermark : watermark.scaledToHeight(total, Qt::SmoothTransformation);
        const int mark_width = shown.width();
        for (size_t i = 0; i < t_.pages.size(); ++i)
            if (t_.pages[i].hide_header) width = std::max(width, mark_width + sizes[i].width());
        // The header pages get what is left below the band, 338 in the example above, so they fill
        // the raised height.
        height = total - band - line;

        area_->setFixedSize(width, total);
        header_->setGeometry(0, 0, width, band);
        band_line->setGeometry(0, band, width, line);
        watermark_ = new QLabel(area_);
        watermark_->setObjectName("wizard_watermark");
        watermark_->setPixmap(shown);
        watermark_->setGeometry(0, 0, mark_width, total);
        for (size_t i = 0; i < holders_.size(); ++i) {
            QWidget* holder = holders_[i];
            holder->setParent(area_);
            if (t_.pages[i].hide_header) {
                // The page beside the watermark on the background of a header's band.
                holder->setAutoFillBackground(true);
                holder->setBackgroundRole(QPalette::Base);
                holder->setGeometry(mark_width, 0, width - mark_width, total);
            } else {
                holder->setGeometry(0, band + line, width, height);
            }
            // Every holder starts hidden; activate shows the current one.
            holder->hide();
        }
    }

    void activate(int index) {
        detail::dialog_state* s = create(index);
        current_ = index;
        if (t_.wizard) {
            const sheet_page& p = t_.pages[index];
            for (size_t i = 0; i < holders_.size(); ++i) holders_[i]->setVisible(static_cast<int>(i) == index);
            header_->setVisible(!p.hide_header);
            header_line_->setVisible(!p.hide_header);
            // The watermark shows only beside header-less pages and only when a picture was found.
            watermark_->setVisible(p.hide_header && !watermark_->pixmap().isNull());
            title_->setText(qs(p.header_title));
            subtitle_->setText(qs(p.header_subtitle));
        }
        // The handler runs after the texts and holders are set, and before the focus choice,
        // because it may call set_wizard_buttons and change which of Next or Finish is shown.
        s->handler->on_set_active(*s->self);
        // A wizard's page with nothing to type or choose (the first and the last) gives the
        // keyboard to its default button, Next or Finish, as F1 there tells.
        if (t_.wizard && !takes_keyboard(holders_[index])) (finish_->isVisible() ? finish_ : next_)->setFocus();
    }

    static bool takes_keyboard(QWidget* page) {
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return true;
        return false;
    }

    bool leave(int index) {
        detail::dialog_state* s = pages_[index];
        // A page never created has nothing to object, so leaving it is always allowed.
        return s == nullptr || s->handler->on_kill_active(*s->self);
    }

    void tab_changed(int index) {
        if (quiet_ || index == current_) return;
        if (!leave(current_)) {
            quiet_ = true;
            // A refused change puts the tab back quietly so the old page stays current without a
            // second round of questions.
            tabs_->setCurrentIndex(current_);
            quiet_ = false;
            return;
        }
        activate(index);
    }

    // Does not ask the old page; every caller has already done so through leave or apply_all.
    void show_page(int index) {
        if (!t_.wizard) {
            quiet_ = true;
            tabs_->setCurrentIndex(index);
            quiet_ = false;
        }
        activate(index);
    }

    // OK and Apply: the current page may refuse to be left, then every page that exists
    // applies, in order; a page that refuses is shown.
    bool apply_all() {
        if (!leave(current_)) return false;
        for (size_t i = 0; i < pages_.size(); ++i) {
            detail::dialog_state* s = pages_[i];
            // Pages never shown are skipped, since they have no state to apply.
            if (s != nullptr && !s->handler->on_apply(*s->self)) {
                if (static_cast<int>(i) != current_) show_page(static_cast<int>(i));
                return false;
            }
        }
        // Reached only from OK and Apply, which exist only in property sheets, so apply_ is not
        // null here.
        apply_->setEnabled(false);
        return true;
    }

    void end(int result) {
        // finished_ makes every later press and close-box click do nothing while the window
        // closes.
        finished_ = true;
        result_ = result;
        done(result);
    }

    void pressed(sheet_button b) {
        if (finished_) return;
        // current_ is set by the first activate in run(), so s is the shown page for any press
        // from then on.
        detail::dialog_state* s = current_ >= 0 ? pages_[current_] : nullptr;
        switch (b) {
        case sheet_button::ok:
            if (apply_all()) end(1);
            break;
        case sheet_button::apply: apply_all(); break;
        case sheet_button::cancel:
            for (detail::dialog_state* p : pages_)
                if (p != nullptr) p->handler->on_reset(*p->self);
            end(0);
            break;
        case sheet_button::next:
            // The page's own answer is asked first, then on_kill_active; on the last page Next
            // asks both but stays put.
            if (s->handler->on_wizard_next(*s->self) && leave(current_) &&
                current_ + 1 < static_cast<int>(pages_.size()))
                show_page(current_ + 1);
            break;
        case sheet_button::back:
            if (s->handler->on_wizard_back(*s->self) && leave(current_) && current_ > 0)
                show_page(current_ - 1);
            break;
        case sheet_button::finish:
            if (s->handler->on_wizard_finish(*s->self)) end(1);
            break;
        }
    }

    // A copy, so the pages' ids, texts and pictures stay valid for the sheet's whole run whatever
    // the caller does with its template.
    sheet_template t_;
    // Indexed like t_.pages and holders_; an entry stays null until create builds that page.
    std::vector<detail::dialog_state*> pages_;
    std::vector<QWidget*> holders_;
    QTabWidget* tabs_ = nullptr;
    QWidget* area_ = nullptr;  // wizards: the pages' room, with the header's band and the watermark
    QWidget* header_ = nullptr;
    QWidget* header_line_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* watermark_ = nullptr;
    QPushButton *ok_ = nullptr, *cancel_ = nullptr, *apply_ = nullptr;
    QPushButton *back_ = nullptr, *next_ = nullptr, *finish_ = nullptr;
    // -1 until run() activates the start page.
    int current_ = -1;
    int result_ = 0;
    // Set around programmatic tab changes so tab_changed ignores them.
    bool quiet_ = false;
    bool finished_ = false;
    detail::help_clicks help_{this};
};

}  // namespace

int run_sheet(const sheet_template& t, dialog* owner) {
    // All templates and handlers are checked before any window is built, so a bad page fails the
    // whole sheet with -1 and nothing shown.
    if (t.pages.empty()) return -1;
    for (const sheet_page& p : t.pages)
        if (find_dialog(p.dialog_id) == nullptr || p.handler == nullptr) return -1;
    // The window lives on the stack, so when run() returns its destructor disposes the pages and
    // drops it from the running list.
    sheet_window window(t, owner != nullptr ? owner->window() : nullptr);
    return window.run();
}

// The last entry is the most recently started sheet still alive, which is the innermost when
// sheets nest.
sheet* active_sheet() { return running().empty() ? nullptr : running().back(); }

std::vector<int> sheet_controls(bool wizard) {
    if (wizard) return {id_wizard_back, id_wizard_next, id_wizard_finish, id_cancel};
    return {id_sheet_tabs, id_ok, id_cancel, id_apply_now};
}

}  // namespace ui
