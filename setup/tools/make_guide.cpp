// Build tool: renders a user's guide from its Markdown text into a PDF file.
//   make_guide GUIDE.md OUTPUT.pdf
// A guide in a "jp" folder is set in the Japanese face.
//
// A text that the README and a guide share is written once, in the README, between
//   <!-- guide: NAME -->   and   <!-- /guide -->
// and the guide takes it where a line of its own reads
//   <!-- include ../../README.md "NAME" FROM=TO ... -->
// (the file named relative to the guide). Each FROM=TO replaces the word FROM by TO in the
// taken text: the README names the program as the repository builds it, the installed guide
// as setup installs it. A passage that is not there, or not closed, fails the build.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>

#include <cstdio>

// A build step, not a test: see render_art.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __tsan_default_options() { return "exitcode=0 report_bugs=0"; }

namespace {

bool read_text(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

// The passage NAME of `text`, without its markers; empty with `error` set when there is none.
QString passage(const QString& text, const QString& name, const QString& file, QString* error)
{
    const QString start = QStringLiteral("<!-- guide: ") + name + QStringLiteral(" -->\n");
    const QString end = QStringLiteral("<!-- /guide -->");
    const qsizetype from = text.indexOf(start);
    if (from < 0 || text.indexOf(start, from + 1) >= 0) {
        *error = file + QStringLiteral(": no single passage \"") + name + QStringLiteral("\"");
        return {};
    }
    const qsizetype begin = from + start.size();
    const qsizetype to = text.indexOf(end, begin);
    const qsizetype next = text.indexOf(QStringLiteral("<!-- guide: "), begin);
    if (to < 0 || (next >= 0 && next < to)) {
        *error = file + QStringLiteral(": the passage \"") + name + QStringLiteral("\" is not closed");
        return {};
    }
    return text.mid(begin, to - begin).trimmed();
}

// The guide with every include line replaced by its passage; false with `error` set when a
// passage cannot be had.
bool take_passages(const QString& guide_path, QString* text, QString* error)
{
    static const QRegularExpression include(
        QStringLiteral("^<!-- include (\\S+) \"([^\"]+)\"((?: [^ =]+=[^ =]+)*) -->$"),
        QRegularExpression::MultilineOption);
    const QDir folder = QFileInfo(guide_path).absoluteDir();
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = include.globalMatch(*text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString file = folder.absoluteFilePath(m.captured(1));
        QString source;
        if (!read_text(file, &source)) {
            *error = QStringLiteral("cannot read ") + file;
            return false;
        }
        QString taken = passage(source, m.captured(2), file, error);
        if (taken.isEmpty())
            return false;
        for (const QString& pair : m.captured(3).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList words = pair.split(QLatin1Char('='));
            taken.replace(QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(words[0]) +
                                             QStringLiteral("\\b")),
                          words[1]);
        }
        out += text->mid(at, m.capturedStart() - at) + taken;
        at = m.capturedEnd();
    }
    out += text->mid(at);
    *text = out;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_guide GUIDE.md OUTPUT.pdf\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    QString text;
    if (!read_text(source, &text)) {
        std::fprintf(stderr, "make_guide: cannot read %s\n", argv[1]);
        return 1;
    }
    QString error;
    if (!take_passages(source, &text, &error)) {
        std::fprintf(stderr, "make_guide: %s: %s\n", argv[1], error.toLocal8Bit().constData());
        return 1;
    }
    const bool japanese = source.contains(QStringLiteral("/jp/"));

    QTextDocument document;
    QFont font(japanese ? QStringLiteral("IPAGothic") : QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setDefaultStyleSheet(QStringLiteral("table { border-collapse: collapse; } td, th { padding: 3px; }"));
    document.setMarkdown(text);

    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString temp = output + QStringLiteral(".tmp");
    {
        QPdfWriter writer(temp);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("Tamvista"));
        // The first line of the guide is its title.
        writer.setTitle(text.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('#')).trimmed());
        document.print(&writer);
    }
    QFile::remove(output);
    if (!QFile::rename(temp, output)) {
        std::fprintf(stderr, "make_guide: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
