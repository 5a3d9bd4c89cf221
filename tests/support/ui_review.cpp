#include "tests/support/ui_review.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTabBar>
#include <QWidget>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "tests/support/ui_script.h"

namespace ui_test {

namespace {

bool shown_in(const QWidget* w, const QWidget* window) {
    return w->isVisibleTo(window) && !w->isWindow() && w->width() > 0 && w->height() > 0;
}

std::string text_of(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* group = qobject_cast<const QGroupBox*>(w)) return group->title().toStdString();
    return {};
}

// "control 1043 (QLabel "Saving:")", or without a number for the statics nobody addresses.
std::string name_of(const QWidget* w) {
    std::string name = w->objectName().isEmpty() ? std::string() : "control " + w->objectName().toStdString() + " ";
    name += std::string("(") + w->metaObject()->className();
    const std::string text = text_of(w);
    if (!text.empty()) name += " \"" + text + "\"";
    return name + ")";
}

std::string where(const QWidget* w) {
    std::string path;
    for (const QWidget* p = w->parentWidget(); p != nullptr && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            path = "in " + p->objectName().toStdString() + ": ";
            break;
        }
    return path + name_of(w);
}

std::string size_text(QSize need, QRect room) {
    return std::to_string(need.width()) + " x " + std::to_string(need.height()) + " pixels in " +
           std::to_string(room.width()) + " x " + std::to_string(room.height());
}

// The room a button's style gives its text, and the text's size in the button's font.
void check_button(const QAbstractButton* b, std::vector<std::string>& faults) {
    if (b->text().isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    QStyle::SubElement element;
    if (qobject_cast<const QCheckBox*>(b) != nullptr)
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b) != nullptr)
        element = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<const QPushButton*>(b) != nullptr)
        element = QStyle::SE_PushButtonContents;
    else
        return;
    const QRect room = b->style()->subElementRect(element, &option, b);
    QSize need = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    if (!b->icon().isNull() && element == QStyle::SE_PushButtonContents)
        need.rwidth() += b->iconSize().width() + 4;
    if (need.width() > room.width() || need.height() > room.height())
        faults.push_back(where(b) + ": its text needs " + size_text(need, room));
}

void check_label(const QLabel* label, std::vector<std::string>& faults) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return;
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    int flags = static_cast<int>(label->alignment());
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    flags |= label->buddy() != nullptr ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
    const QRect need = label->fontMetrics().boundingRect(room, flags, label->text());
    if (need.width() > room.width() || need.height() > room.height()) {
        const int line = label->fontMetrics().size(flags & ~Qt::TextWordWrap, label->text()).width();
        faults.push_back(where(label) + ": its text needs " + size_text(need.size(), room) + " (" +
                         std::to_string(line) + " pixels on one line)");
    }
}

// The title sits on the frame line, indented by a character's width on either side.
void check_group_title(const QGroupBox* group, std::vector<std::string>& faults) {
    if (group->title().isEmpty()) return;
    const QFontMetrics metrics = group->fontMetrics();
    const QSize need = metrics.size(Qt::TextShowMnemonic, group->title());
    const QRect room(0, 0, group->width() - 2 * metrics.averageCharWidth(), metrics.height());
    if (need.width() > room.width()) faults.push_back(where(group) + ": its title needs " + size_text(need, room));
}

// The desktop shows a window's caption in its title bar, in a bold face, beside the window's
// icon and close button; a window narrower than that has its caption cut ("Tamvista f...").
void check_caption(const QWidget* window, std::vector<std::string>& faults) {
    if (!window->isWindow() || window->windowTitle().isEmpty()) return;
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int need = metrics.horizontalAdvance(window->windowTitle()) + 3 * metrics.height();
    if (need > window->width())
        faults.push_back("the caption \"" + window->windowTitle().toStdString() + "\" needs " + std::to_string(need) +
                         " pixels of the title bar, the window is " + std::to_string(window->width()) + " wide");
}

void check_children(const QWidget* parent, const QWidget* window, std::vector<std::string>& faults) {
    std::vector<const QWidget*> shown;
    // A size grip lies over its window's corner by design.
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<const QWidget*>(o))
            if (shown_in(w, window) && qobject_cast<const QSizeGrip*>(w) == nullptr) shown.push_back(w);
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QWidget* a = shown[i];
            const QWidget* b = shown[j];
            if (!a->geometry().intersects(b->geometry())) continue;
            auto* group_a = qobject_cast<const QGroupBox*>(a);
            auto* group_b = qobject_cast<const QGroupBox*>(b);
            if (group_a == nullptr && group_b == nullptr) {
                faults.push_back(where(a) + " overlaps " + name_of(b));
                continue;
            }
            // A control that touches a group box lies inside its frame and below its title.
            for (auto [group, other] : {std::pair{group_a, b}, std::pair{group_b, a}}) {
                if (group == nullptr) continue;
                const QRect inside = group->contentsRect().translated(group->pos());
                if (!inside.contains(other->geometry()) &&
                    !(qobject_cast<const QGroupBox*>(other) != nullptr &&
                      other->geometry().contains(group->geometry())))
                    faults.push_back(where(other) + " crosses the frame of " + name_of(group));
            }
        }
}

void add_menu_texts(const QList<QAction*>& actions, std::vector<std::string>& out) {
    for (QAction* a : actions) {
        if (!a->text().isEmpty()) out.push_back(a->text().toStdString());
        if (!a->toolTip().isEmpty() && a->toolTip() != a->text()) out.push_back(a->toolTip().toStdString());
        if (QMenu* menu = a->menu()) add_menu_texts(menu->actions(), out);
    }
}

}  // namespace

std::vector<std::string> layout_faults(QWidget* window) {
    std::vector<std::string> faults;
    check_caption(window, faults);
    check_children(window, window, faults);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shown_in(w, window)) continue;
        check_children(w, window, faults);
        if (auto* label = qobject_cast<QLabel*>(w))
            check_label(label, faults);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            check_button(button, faults);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            check_group_title(group, faults);
    }
    return faults;
}

std::vector<std::string> mnemonic_faults(QWidget* window, bool every_control) {
    std::vector<std::string> faults;
    std::map<QString, std::vector<std::string>> leads;  // key -> the texts that carry it
    const auto add = [&](const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) leads[key.toString()].push_back("\"" + text.toStdString() + "\"");
        return !key.isEmpty();
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shown_in(w, window)) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty() || add(button->text()) || !every_control) continue;
            auto* push = qobject_cast<QPushButton*>(button);
            const bool enter_or_escape =
                push != nullptr && (push->isDefault() || push->objectName() == QString::number(ui::id_ok) ||
                                    push->objectName() == QString::number(ui::id_cancel));
            if (!enter_or_escape) faults.push_back(where(button) + " has no mnemonic");
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->buddy() != nullptr) add(label->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            add(group->title());
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* a : bar->actions())
                if (a->isVisible()) add(a->text());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i)) add(tabs->tabText(i));
        }
    }
    for (const auto& [key, texts] : leads) {
        if (texts.size() < 2) continue;
        std::string line = key.toStdString() + ":";
        for (size_t i = 0; i < texts.size(); ++i) line += (i == 0 ? " " : ", ") + texts[i];
        faults.push_back(line);
    }
    return faults;
}

std::vector<std::string> focus_faults(QWidget* window) {
    std::vector<std::string> faults;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    std::map<QWidget*, QImage> plain;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (shown_in(w, window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w != window->focusWidget())
            plain[w] = w->grab().toImage();
    std::set<QWidget*> reached;
    for (size_t i = 0; i <= plain.size(); ++i) {
        QWidget* from = window->focusWidget();
        QTest::keyClick(from != nullptr ? from : window, Qt::Key_Tab);
        QWidget* now = window->focusWidget();
        if (now == nullptr || !reached.insert(now).second) break;
        const auto it = plain.find(now);
        if (it != plain.end() && now->grab().toImage() == it->second)
            faults.push_back(where(now) + " looks the same with the focus that Tab gave it");
    }
    return faults;
}

std::vector<std::string> shown_texts(QWidget* window) {
    std::vector<std::string> out;
    const auto add = [&out](const QString& text) {
        if (!text.trimmed().isEmpty()) out.push_back(text.toStdString());
    };
    add(window->windowTitle());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shown_in(w, window)) continue;
        add(w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            add(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            add(button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            add(group->title());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // A chooser's folder list names folders, not the program.
            if (combo->objectName() == QLatin1String("lookInCombo")) continue;
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            if (header->model() == nullptr) continue;
            for (int i = 0; i < header->count(); ++i)
                if (!header->isSectionHidden(i))
                    add(header->model()->headerData(i, header->orientation()).toString());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            add(edit->placeholderText());
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            add_menu_texts(bar->actions(), out);
        }
    }
    return out;
}

std::vector<std::string> english_words(const std::vector<std::string>& texts, const std::set<std::string>& allowed_words,
                                       const std::set<std::string>& allowed_texts) {
    std::vector<std::string> found;
    for (const std::string& shown : texts) {
        bool allowed = false;
        for (const std::string& start : allowed_texts)
            if (shown.rfind(start, 0) == 0) allowed = true;
        // A text that begins with "/" names a file or folder (or, in the video setting dialog,
        // the picture types of a GOP: "/IBBPBBPBBPBB"); so does one word with an extension.
        const size_t dot = shown.rfind('.');
        const bool file_name = shown.find_first_of(" \t\n") == std::string::npos && dot != std::string::npos &&
                               dot > 0 && shown.size() - dot - 1 >= 1 && shown.size() - dot - 1 <= 4;
        if (allowed || file_name || shown.rfind("/", 0) == 0) continue;
        // Mnemonic marks split no word: "MPE&G-1" reads "MPEG-1".
        std::string text;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i] == '&' && i + 1 < shown.size()) ++i;
            text += shown[i];
        }
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        for (size_t i = 0; i < text.size();) {
            if (!letter(text[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < text.size() && letter(text[end])) ++end;
            const std::string word = text.substr(i, end - i);
            const bool extension = i > 0 && text[i - 1] == '.' && (i < 2 || text[i - 2] == '*');
            const bool conversion = i > 0 && text[i - 1] == '%';  // "%lld" of a message's format
            if (word.size() >= 2 && !extension && !conversion && allowed_words.count(word) == 0) found.push_back(word + " in \"" + text + "\"");
            i = end;
        }
    }
    return found;
}

const std::set<std::string>& kept_in_latin() {
    static const std::set<std::string> words = {
        "Tamvista", "Orvell", "Adobe", "Premiere", "Copyright",                    // names
        "MPEG", "DVD", "CD", "VCD", "SVCD", "GOP", "SEQ", "DC", "CBR", "VBR",      // MPEG
        "CRC", "NTSC", "PAL", "SAR", "CG", "DF", "vaf",            // video
        "Wave", "AIFF", "RGB", "YUV", "YUY",                                              // formats
        "kbps", "Mbps", "KB", "kB", "KiB", "MB", "MiB", "GB", "Hz",                 // units
        "Ctrl", "Shift", "Alt", "Enter", "OK", "Web",                              // keys, words
    };
    return words;
}

std::vector<std::string> review(QWidget* window, const std::string& name, const std::set<std::string>& allowed_texts) {
    ui::save_screenshot(window, screenshot_path(name));
    std::vector<std::string> found = layout_faults(window);
    for (const std::string& fault : mnemonic_faults(window)) found.push_back(fault);
    if (ui::current_language() == ui::language::japanese)
        for (const std::string& word : english_words(shown_texts(window), kept_in_latin(), allowed_texts))
            found.push_back(word);
    return found;
}

std::vector<std::string> review_dialogs(const std::string& prefix, const std::set<std::string>& allowed_words,
                                        const std::set<std::string>& allowed_texts,
                                        const std::map<int, std::set<int>>& pictures,
                                        const std::vector<std::function<ui::dialog_template()>>& unregistered) {
    struct nothing : ui::dialog_handler {
        void on_close(ui::dialog&) override {}
    };
    std::vector<std::string> found;
    const ui::language saved = ui::current_language();
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        const std::string tag = l == ui::language::japanese ? "ja" : "en";
        std::vector<ui::dialog_template> templates;
        for (int id = 1; id < 1000; ++id)
            if (const ui::dialog_template* t = ui::find_dialog(id)) templates.push_back(*t);
        for (const auto& make : unregistered) templates.push_back(make());
        for (const ui::dialog_template& t : templates) {
            const int id = t.id;
            nothing handler;
            ui::dialog* d = ui::create_modeless(t, handler, nullptr);
            if (d == nullptr) continue;
            if (auto it = pictures.find(id); it != pictures.end())
                for (int button : it->second)
                    if (auto* b = qobject_cast<QAbstractButton*>(d->widget(button))) {
                        b->setToolTip(b->text());
                        b->setText(QString());
                    }
            ui::save_screenshot(*d, screenshot_path(prefix + "_" + std::to_string(id) + "_" + tag));
            const std::string head = "dialog " + std::to_string(id) + " (" + tag + "): ";
            for (const std::string& fault : layout_faults(d->window())) found.push_back(head + fault);
            for (const std::string& fault : mnemonic_faults(d->window())) found.push_back(head + fault);
            if (l == ui::language::japanese)
                for (const std::string& word : english_words(shown_texts(d->window()), allowed_words, allowed_texts))
                    found.push_back(head + word);
            d->destroy();
        }
    }
    ui::set_language(saved);
    return found;
}

}  // namespace ui_test
