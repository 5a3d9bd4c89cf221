// What the toolkit itself shows in the program's language: the kit's own button texts, and
// Qt's translations for the choosers and the edits' menus.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "platform/ui/dialog_internal.h"
#include "platform/ui/resources.h"

namespace ui::detail {

// The texts are made on the heap: a library (the plug-in) that the host unloads takes its
// literals with it.
QString kit_string(kit_text text) {
    const bool japanese = current_language() == language::japanese;
    switch (text) {
    case kit_text::ok: return QString::fromUtf8("OK");
    case kit_text::cancel: return japanese ? QString::fromUtf8("キャンセル") : QString::fromUtf8("Cancel");
    case kit_text::apply: return japanese ? QString::fromUtf8("適用(&A)") : QString::fromUtf8("&Apply");
    case kit_text::back: return japanese ? QString::fromUtf8("< 戻る(&B)") : QString::fromUtf8("< &Back");
    case kit_text::next: return japanese ? QString::fromUtf8("次へ(&N) >") : QString::fromUtf8("&Next >");
    case kit_text::finish: return japanese ? QString::fromUtf8("完了") : QString::fromUtf8("Finish");
    case kit_text::yes: return japanese ? QString::fromUtf8("はい(&Y)") : QString::fromUtf8("&Yes");
    case kit_text::no: return japanese ? QString::fromUtf8("いいえ(&N)") : QString::fromUtf8("&No");
    }
    return {};
}

// Qt's own texts (the file and folder choosers, the edits' context menus) come from its
// translation files; without them installed they stay English.
void apply_toolkit_language() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !kit_made_application()) return;
    static QPointer<QTranslator> japanese_texts;
    static bool tried = false;
    const bool japanese = current_language() == language::japanese;
    if (japanese && japanese_texts == nullptr && !tried) {
        tried = true;
        auto* translator = new QTranslator(app);
        if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QString::fromUtf8("qtbase"),
                             QString::fromUtf8("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
            japanese_texts = translator;
        } else {
            delete translator;
        }
    } else if (!japanese && japanese_texts != nullptr) {
        QCoreApplication::removeTranslator(japanese_texts);
        delete japanese_texts;
        tried = false;
    }
}

}  // namespace ui::detail
