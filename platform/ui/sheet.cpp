#include "platform/ui/sheet.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>

#include "platform/ui/dialog_internal.h"
#include "platform/ui/resources.h"

namespace ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

class sheet_window;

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
        const int point_size = first != nullptr ? first->point_size : 9;
        setFont(detail::dialog_font(point_size));
        auto* outer = new QVBoxLayout(this);
        outer->setSizeConstraint(QLayout::SetFixedSize);

        // Every page gets the room of the largest, as the system's sheets do.
        int width = 0, height = 0;
        for (const sheet_page& p : t.pages)
            if (const dialog_template* d = find_dialog(p.dialog_id)) {
                int bx = 0, by = 0;
                detail::base_units(d->point_size, bx, by);
                width = std::max(width, detail::mul_div(d->cx, bx, 4));
                height = std::max(height, detail::mul_div(d->cy, by, 8));
            }
        for (size_t i = 0; i < t.pages.size(); ++i) {
            auto* holder = new QWidget;
            holder->setFixedSize(width, height);
            holders_.push_back(holder);
        }

        if (t.wizard) {
            header_ = new QWidget;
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
            header_layout->addLayout(texts, 1);
            if (!t.header_image.empty()) {
                auto* picture = new QLabel;
                picture->setPixmap(QPixmap(qs(t.header_image)));
                header_layout->addWidget(picture);
            }
            outer->addWidget(header_);
            auto* body = new QHBoxLayout;
            watermark_ = new QLabel;
            if (!t.watermark_image.empty()) watermark_->setPixmap(QPixmap(qs(t.watermark_image)));
            body->addWidget(watermark_);
            stack_ = new QStackedWidget;
            for (QWidget* holder : holders_) stack_->addWidget(holder);
            body->addWidget(stack_);
            outer->addLayout(body);
        } else {
            tabs_ = new QTabWidget;
            for (size_t i = 0; i < holders_.size(); ++i) {
                const dialog_template* d = find_dialog(t.pages[i].dialog_id);
                tabs_->addTab(holders_[i], d != nullptr ? qs(d->caption) : QString());
            }
            QObject::connect(tabs_, &QTabWidget::currentChanged, this,
                             [this](int index) { tab_changed(index); });
            outer->addWidget(tabs_);
        }

        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto button = [&](detail::kit_text text, sheet_button which) {
            auto* b = new QPushButton(detail::kit_string(text));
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
            finish_->hide();
        } else {
            ok_ = button(detail::kit_text::ok, sheet_button::ok);
            cancel_ = button(detail::kit_text::cancel, sheet_button::cancel);
            apply_ = button(detail::kit_text::apply, sheet_button::apply);
            apply_->setEnabled(false);
            ok_->setDefault(true);
        }
        outer->addLayout(row);
    }

    ~sheet_window() override {
        for (detail::dialog_state* p : pages_)
            if (p != nullptr) detail::dispose(p, false);
        auto& list = running();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    int run() {
        running().push_back(this);
        const int start = std::clamp(t_.start_page, 0, static_cast<int>(t_.pages.size()) - 1);
        if (t_.wizard) {
            stack_->setCurrentIndex(start);
            activate(start);
        } else {
            quiet_ = true;
            tabs_->setCurrentIndex(start);
            quiet_ = false;
            activate(start);
        }
        detail::notify_modal_started();
        exec();
        return result_;
    }

    // sheet
    QWidget* window() const override { return const_cast<sheet_window*>(this); }
    int current_page() const override { return current_; }
    dialog* page(int index) const override {
        if (index < 0 || index >= static_cast<int>(pages_.size()) || pages_[index] == nullptr)
            return nullptr;
        return pages_[index]->self.get();
    }
    void select_page(int index) override {
        if (tabs_ != nullptr && index >= 0 && index < tabs_->count()) tabs_->setCurrentIndex(index);
    }
    void press(sheet_button b) override {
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
        return title_ != nullptr && header_->isVisible() ? title_->text().toStdString() : std::string();
    }

    // sheet_link
    void page_changed(dialog&) override {
        if (apply_ != nullptr) apply_->setEnabled(true);
    }
    void set_wizard_buttons(unsigned buttons) override {
        if (!t_.wizard) return;
        back_->setEnabled(buttons & wizard_back);
        const bool finishing = buttons & (wizard_finish | wizard_disabled_finish);
        next_->setVisible(!finishing);
        next_->setEnabled(buttons & wizard_next);
        finish_->setVisible(finishing);
        finish_->setEnabled(buttons & wizard_finish);
    }
    QWidget* sheet_frame() const override { return const_cast<sheet_window*>(this); }

    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (t_.wizard)
                press(finish_->isVisible() ? sheet_button::finish : sheet_button::next);
            else
                press(sheet_button::ok);
            return;
        case Qt::Key_Escape: press(sheet_button::cancel); return;
        case Qt::Key_F1:
            if (event->modifiers() & Qt::ShiftModifier)
                QWhatsThis::enterWhatsThisMode();
            else if (dialog* d = page(current_))
                d->handler().on_help(*d, d->focus_id());
            return;
        default: QWidget::keyPressEvent(event);
        }
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (!finished_) press(sheet_button::cancel);
    }

private:
    QPushButton* button_of(sheet_button b) const {
        switch (b) {
        case sheet_button::ok: return ok_;
        case sheet_button::cancel: return cancel_;
        case sheet_button::apply: return apply_;
        case sheet_button::back: return back_;
        case sheet_button::next: return next_;
        case sheet_button::finish: return finish_;
        }
        return nullptr;
    }

    detail::dialog_state* create(int index) {
        if (pages_[index] == nullptr) {
            const dialog_template* d = find_dialog(t_.pages[index].dialog_id);
            detail::dialog_state* s =
                detail::build(*d, *t_.pages[index].handler, nullptr, holders_[index], false);
            s->sheet = this;
            pages_[index] = s;
            s->client->show();
            detail::initialise(*s);
        }
        return pages_[index];
    }

    void activate(int index) {
        detail::dialog_state* s = create(index);
        current_ = index;
        if (t_.wizard) {
            const sheet_page& p = t_.pages[index];
            header_->setVisible(!p.hide_header);
            watermark_->setVisible(p.hide_header && !t_.watermark_image.empty());
            title_->setText(qs(p.header_title));
            subtitle_->setText(qs(p.header_subtitle));
        }
        s->handler->on_set_active(*s->self);
    }

    bool leave(int index) {
        detail::dialog_state* s = pages_[index];
        return s == nullptr || s->handler->on_kill_active(*s->self);
    }

    void tab_changed(int index) {
        if (quiet_ || index == current_) return;
        if (!leave(current_)) {
            quiet_ = true;
            tabs_->setCurrentIndex(current_);
            quiet_ = false;
            return;
        }
        activate(index);
    }

    void show_page(int index) {
        if (t_.wizard) {
            stack_->setCurrentIndex(index);
        } else {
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
            if (s != nullptr && !s->handler->on_apply(*s->self)) {
                if (static_cast<int>(i) != current_) show_page(static_cast<int>(i));
                return false;
            }
        }
        apply_->setEnabled(false);
        return true;
    }

    void end(int result) {
        finished_ = true;
        result_ = result;
        done(result);
    }

    void pressed(sheet_button b) {
        if (finished_) return;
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

    sheet_template t_;
    std::vector<detail::dialog_state*> pages_;
    std::vector<QWidget*> holders_;
    QTabWidget* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* watermark_ = nullptr;
    QPushButton *ok_ = nullptr, *cancel_ = nullptr, *apply_ = nullptr;
    QPushButton *back_ = nullptr, *next_ = nullptr, *finish_ = nullptr;
    int current_ = -1;
    int result_ = 0;
    bool quiet_ = false;
    bool finished_ = false;
};

}  // namespace

int run_sheet(const sheet_template& t, dialog* owner) {
    if (t.pages.empty()) return -1;
    for (const sheet_page& p : t.pages)
        if (find_dialog(p.dialog_id) == nullptr || p.handler == nullptr) return -1;
    sheet_window window(t, owner != nullptr ? owner->window() : nullptr);
    return window.run();
}

sheet* active_sheet() { return running().empty() ? nullptr : running().back(); }

}  // namespace ui
