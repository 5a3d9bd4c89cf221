// Build tool: renders a user's guide from its Markdown text into a PDF file.
//   make_guide GUIDE.md OUTPUT.pdf
// A guide in a "jp" folder is set in the Japanese proportional face.
//
// The guide's text is what guide_text.h renders: the passages it shares with the README taken
// from there, a translation's records left out. A passage that is not there, or not closed,
// fails the build.
//
// How the pages are laid out is told below, at "Layout".
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "setup/tools/guide_text.h"

// A build step, not a test: see render_art.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __tsan_default_options() { return "exitcode=0 report_bugs=0"; }

namespace {

// Layout.
//
// The guide is laid out here page by page, not by the text document's own printing: a heading
// stays on the page of what follows it; a paragraph is cut at a page's foot only where at
// least two of its lines stay and two go; a table's columns are at least as wide as their
// longest word, so that no word is broken (a table whose words cannot fit beside each other
// on the page fails the build); and a row of a table is never cut: one that does not fit goes
// to the next page, under the table's header row again. The text itself is set by the text
// document from the Markdown, part by part (headings, runs of paragraphs, lists and code, and
// each cell of a table).

// A part of the guide as the layout takes it.
struct part {
    enum kind_t { heading, flow, table } kind = flow;
    QString markdown;             // heading and flow
    int level = 0;                // heading: 1 to 6
    std::vector<QStringList> rows;  // table: the header row first
};

// The cells of a table line "| a | b |" (a "|" inside a code span or after a backslash is
// text).
QStringList table_cells(const QString& line)
{
    QString text = line.trimmed();
    if (text.startsWith(QLatin1Char('|')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('|')) && !text.endsWith(QStringLiteral("\\|")))
        text.chop(1);
    QStringList cells;
    QString cell;
    bool code = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            cell += c;
            cell += text[++i];
            continue;
        }
        if (c == QLatin1Char('`'))
            code = !code;
        if (c == QLatin1Char('|') && !code) {
            cells << cell.trimmed();
            cell.clear();
            continue;
        }
        cell += c;
    }
    cells << cell.trimmed();
    return cells;
}

bool is_separator(const QStringList& cells)
{
    static const QRegularExpression rule(QStringLiteral("^:?-+:?$"));
    for (const QString& c : cells)
        if (!rule.match(c).hasMatch())
            return false;
    return !cells.isEmpty();
}

// The guide's text as headings, tables and the flowing text between them.
std::vector<part> parts_of(const QString& text)
{
    static const QRegularExpression heading(QStringLiteral("^(#{1,6})\\s+\\S"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    std::vector<part> parts;
    QString flow;
    auto close_flow = [&] {
        if (!flow.trimmed().isEmpty())
            parts.push_back({part::flow, flow, 0, {}});
        flow.clear();
    };
    bool fence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().startsWith(QStringLiteral("```")))
            fence = !fence;
        else if (!fence) {
            if (const QRegularExpressionMatch m = heading.match(line); m.hasMatch()) {
                close_flow();
                parts.push_back({part::heading, line, static_cast<int>(m.capturedLength(1)), {}});
                continue;
            }
            if (line.trimmed().startsWith(QLatin1Char('|')) && i + 1 < lines.size() &&
                is_separator(table_cells(lines[i + 1]))) {
                close_flow();
                part table{part::table, {}, 0, {table_cells(line)}};
                for (i += 2; i < lines.size() && lines[i].trimmed().startsWith(QLatin1Char('|')); ++i)
                    table.rows.push_back(table_cells(lines[i]));
                --i;
                parts.push_back(table);
                continue;
            }
        }
        flow += line + QLatin1Char('\n');
    }
    close_flow();
    return parts;
}

// A cell's text as Markdown that stays inline: a cell such as "-" or "1." would otherwise be
// read as a list.
QString inline_markdown(const QString& cell)
{
    static const QRegularExpression block_start(QStringLiteral("^([-+*>#]|\\d+[.)])(\\s|$)"));
    return block_start.match(cell).hasMatch() ? QStringLiteral("\\") + cell : cell;
}

// One line of a laid-out text: where it lies and which of its block's lines it is.
struct line_box {
    double top = 0, bottom = 0;
    int in_block = 0, of_block = 0;
};

std::vector<line_box> lines_of(QTextDocument& document)
{
    std::vector<line_box> lines;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        if (layout == nullptr || !b.isVisible())
            continue;
        const double y = layout->position().y();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine l = layout->lineAt(i);
            lines.push_back({y + l.y(), y + l.y() + l.height(), i, layout->lineCount()});
        }
    }
    return lines;
}

class guide_layout {
public:
    guide_layout(QPdfWriter& writer, bool japanese) : writer_(writer)
    {
        // The proportional faces: DejaVu Sans, and for the Japanese guides IPA P Gothic, whose
        // Latin letters are proportional too. Code is set in DejaVu Sans Mono. Japanese words
        // take IPA P Gothic, in code IPA Gothic (the fixed-pitch face of that family). Every
        // face is named: what "monospace" or a fallback for Japanese stands for differs from one
        // machine to the next.
        body_ = QFont(japanese ? QStringLiteral("IPAPGothic") : QStringLiteral("DejaVu Sans"));
        if (!japanese)
            body_.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("IPAPGothic")});
        code_families_ = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("IPAGothic")};
        body_.setPointSizeF(10);
        // No ligatures ("fi" as one glyph), so that a reader finds and copies the words as they
        // are written: the text engine leaves them out once letters are spaced at all.
        body_.setLetterSpacing(QFont::AbsoluteSpacing, 0.02);
        cell_ = body_;
        cell_.setPointSizeF(9);
        const double dpi = writer.resolution();
        point_ = dpi / 72.0;
        const double footer = 24 * point_;
        page_ = QRectF(0, 0, writer.width(), writer.height() - footer);
        footer_ = QRectF(0, writer.height() - footer * 0.6, writer.width(), footer * 0.6);
    }

    // The faces asked for are the ones the system has; false with the name of the missing one.
    bool faces_present(QString* missing) const
    {
        for (const QString& face : body_.families() + code_families_) {
            if (QFontInfo(QFont(face)).family() != face) {
                *missing = face;
                return false;
            }
        }
        return true;
    }

    bool print(const std::vector<part>& parts, QString* error)
    {
        // Every part laid out at the page's width first, so that a heading knows what follows.
        std::vector<laid> all;
        for (const part& p : parts) {
            laid l;
            l.source = &p;
            if (p.kind == part::table) {
                if (!lay_out_table(p, &l, error))
                    return false;
            } else {
                l.document = text_document(p.markdown, body_, page_.width(), QTextOption::WrapAtWordBoundaryOrAnywhere);
                l.lines = lines_of(*l.document);
            }
            all.push_back(std::move(l));
        }
        if (!painter_.begin(&writer_)) {
            *error = QStringLiteral("cannot write the PDF file");
            return false;
        }
        y_ = page_.top();
        for (size_t i = 0; i < all.size(); ++i) {
            if (!at_top())
                y_ += gap_before(all, i);
            switch (all[i].source->kind) {
            case part::heading: {
                // With what follows it, or on the next page.
                const double need = height(all[i]) + following_start(all, i + 1);
                if (need > room() && !at_top())
                    new_page();
                place_text(all[i]);
                break;
            }
            case part::flow: place_text(all[i]); break;
            case part::table: place_table(all[i]); break;
            }
        }
        finish_page();
        painter_.end();
        return true;
    }

private:
    struct laid {
        const part* source = nullptr;
        std::unique_ptr<QTextDocument> document;  // heading and flow
        std::vector<line_box> lines;
        // table
        std::vector<double> widths, heights;
        std::vector<std::vector<std::unique_ptr<QTextDocument>>> cells;
    };

    std::unique_ptr<QTextDocument> text_document(const QString& markdown, const QFont& font, double width,
                                                 QTextOption::WrapMode wrap) const
    {
        auto document = std::make_unique<QTextDocument>();
        document->documentLayout()->setPaintDevice(&writer_);
        document->setDefaultFont(font);
        document->setDocumentMargin(0);
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(wrap);
        document->setDefaultTextOption(option);
        document->setMarkdown(markdown);
        set_code_face(*document);
        // The Markdown reader spaces paragraphs and indents lists in pixels of a screen; here the
        // space follows the blocks, in points: a paragraph's gap after every paragraph, list
        // item and code block, a little between the items of a list, none between code lines.
        const double gap = 5 * point_, item_gap = 2 * point_;
        document->setIndentWidth(9 * point_);
        QTextCursor cursor(document.get());
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            QTextBlockFormat format = b.blockFormat();
            const QTextBlock next = b.next();
            const bool code = format.hasProperty(QTextFormat::BlockCodeLanguage);
            double after = gap;
            if (next.isValid() && code && next.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage))
                after = 0;
            else if (next.isValid() && b.textList() != nullptr && next.textList() != nullptr)
                after = item_gap;
            format.setTopMargin(0);
            format.setBottomMargin(after);
            cursor.setPosition(b.position());
            cursor.setBlockFormat(format);
        }
        document->setTextWidth(width);
        document->size();  // the layout of every block, which the document may leave for later
        return document;
    }

    // The Markdown reader sets code (blocks and spans) in the system's fixed-pitch font; here it
    // takes the guide's code face, a tenth smaller than the text around it.
    void set_code_face(QTextDocument& document) const
    {
        const QStringList system_fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
        QTextCharFormat code;
        code.setFontFamilies(code_families_);
        code.setFontFixedPitch(true);
        code.setFontPointSize(document.defaultFont().pointSizeF() * 0.9);
        std::vector<std::pair<int, int>> spans;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const QTextCharFormat format = f.charFormat();
                const QStringList families = format.fontFamilies().toStringList();
                if (format.fontFixedPitch() || (!families.isEmpty() && families == system_fixed))
                    spans.push_back({f.position(), f.position() + f.length()});
            }
        QTextCursor cursor(&document);
        for (const auto& [from, to] : spans) {
            cursor.setPosition(from);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(code);
        }
    }

    double cell_padding() const { return 3 * point_; }
    double cell_vertical_padding() const { return 2 * point_; }

    // The narrowest width at which no line of the text runs over: its longest word.
    static double narrowest(QTextDocument& document, double widest)
    {
        auto fits = [&document](double width) {
            document.setTextWidth(width);
            for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
                for (int i = 0; i < b.layout()->lineCount(); ++i)
                    if (b.layout()->lineAt(i).naturalTextWidth() > width + 0.5)
                        return false;
            return true;
        };
        double low = 0, high = std::ceil(widest) + 1;
        while (high - low > 1) {
            const double middle = std::floor((low + high) / 2);
            (fits(middle) ? high : low) = middle;
        }
        return high;
    }

    // Column widths as tables are set: each at least its longest word, the room beyond that
    // shared by how much more each column's longest cell would like.
    bool lay_out_table(const part& p, laid* l, QString* error)
    {
        size_t columns = 0;
        for (const QStringList& row : p.rows)
            columns = std::max(columns, static_cast<size_t>(row.size()));
        const double pad = cell_padding();
        std::vector<double> least(columns, 0), most(columns, 0);
        for (size_t r = 0; r < p.rows.size(); ++r) {
            std::vector<std::unique_ptr<QTextDocument>> row;
            for (size_t c = 0; c < columns; ++c) {
                const QString text = c < static_cast<size_t>(p.rows[r].size()) ? p.rows[r][c] : QString();
                QFont font = cell_;
                font.setBold(r == 0);
                auto document = text_document(inline_markdown(text), font, -1, QTextOption::WordWrap);
                const double whole = document->idealWidth();
                most[c] = std::max(most[c], whole + 2 * pad);
                least[c] = std::max(least[c], narrowest(*document, whole) + 2 * pad);
                row.push_back(std::move(document));
            }
            l->cells.push_back(std::move(row));
        }
        const double room = page_.width();
        double least_sum = 0, most_sum = 0;
        for (size_t c = 0; c < columns; ++c) {
            least_sum += least[c];
            most_sum += most[c];
        }
        if (least_sum > room) {
            *error = QStringLiteral("the table headed \"") + p.rows[0].join(QStringLiteral(" | ")) +
                     QStringLiteral("\" needs %1 mm for its longest words, the page has %2 mm")
                         .arg(least_sum / point_ * 25.4 / 72, 0, 'f', 0)
                         .arg(room / point_ * 25.4 / 72, 0, 'f', 0);
            return false;
        }
        l->widths.resize(columns);
        for (size_t c = 0; c < columns; ++c) {
            if (most_sum <= room)
                l->widths[c] = most[c] + (room - most_sum) * most[c] / most_sum;
            else
                l->widths[c] = least[c] + (room - least_sum) * (most[c] - least[c]) / (most_sum - least_sum);
        }
        for (auto& row : l->cells) {
            double tallest = 0;
            for (size_t c = 0; c < columns; ++c) {
                row[c]->setTextWidth(l->widths[c] - 2 * pad);
                tallest = std::max(tallest, row[c]->size().height());
            }
            l->heights.push_back(tallest + 2 * cell_vertical_padding());
        }
        return true;
    }

    double height(const laid& l) const
    {
        if (l.source->kind == part::table) {
            double h = 0;
            for (double row : l.heights)
                h += row;
            return h;
        }
        return l.lines.empty() ? 0 : l.lines.back().bottom - l.lines.front().top;
    }

    // What must stand on the page below a heading: the start of what follows (two lines of
    // text, or a table's header and first row, or the next heading with its own start).
    double following_start(const std::vector<laid>& all, size_t i) const
    {
        if (i >= all.size())
            return 0;
        const laid& l = all[i];
        const double gap = gap_before(all, i);
        switch (l.source->kind) {
        case part::heading: return gap + height(l) + following_start(all, i + 1);
        case part::table: return gap + l.heights[0] + (l.heights.size() > 1 ? l.heights[1] : 0);
        case part::flow: {
            if (l.lines.empty())
                return 0;
            size_t n = std::min<size_t>(l.lines.size(), 2);
            // A short first paragraph goes whole.
            if (l.lines[0].of_block <= 3)
                n = std::min<size_t>(l.lines.size(), l.lines[0].of_block);
            return gap + l.lines[n - 1].bottom - l.lines[0].top;
        }
        }
        return 0;
    }

    double gap_before(const std::vector<laid>& all, size_t i) const
    {
        const part& p = *all[i].source;
        const part::kind_t before = i > 0 ? all[i - 1].source->kind : part::heading;
        if (p.kind == part::heading)
            return (p.level <= 2 ? 16 : 10) * point_;
        if (before == part::heading)
            return 5 * point_;
        return 8 * point_;
    }

    bool at_top() const { return y_ <= page_.top() + 0.5; }
    double room() const { return page_.bottom() - y_; }

    void finish_page()
    {
        QFont font = body_;
        font.setPointSizeF(9);
        painter_.setFont(font);
        painter_.setPen(QColor(0x55, 0x55, 0x55));
        painter_.drawText(footer_, Qt::AlignHCenter | Qt::AlignVCenter, QString::number(page_number_));
    }

    void new_page()
    {
        finish_page();
        writer_.newPage();
        ++page_number_;
        y_ = page_.top();
    }

    // Draws lines [first, end) of a text at the current place.
    void draw_lines(QTextDocument& document, const std::vector<line_box>& lines, size_t first, size_t end)
    {
        const double top = lines[first].top, bottom = lines[end - 1].bottom;
        painter_.save();
        painter_.translate(page_.left(), y_ - top);
        document.drawContents(&painter_, QRectF(0, top, page_.width(), bottom - top));
        painter_.restore();
        y_ += bottom - top;
    }

    // A cut before line `at` leaves no block with a single line on either page.
    static bool good_cut(const std::vector<line_box>& lines, size_t at)
    {
        const line_box& next = lines[at];
        if (next.in_block == 0)
            return true;
        return next.in_block >= 2 && next.of_block - next.in_block >= 2;
    }

    void place_text(laid& l)
    {
        size_t at = 0;
        while (at < l.lines.size()) {
            const double start = l.lines[at].top;
            size_t end = at;
            while (end < l.lines.size() && l.lines[end].bottom - start <= room() + 0.5)
                ++end;
            if (end == l.lines.size()) {
                draw_lines(*l.document, l.lines, at, end);
                return;
            }
            size_t cut = end;
            while (cut > at && !good_cut(l.lines, cut))
                --cut;
            if (cut == at) {
                if (!at_top()) {
                    new_page();
                    continue;
                }
                cut = std::max(end, at + 1);  // a block longer than a page
            }
            draw_lines(*l.document, l.lines, at, cut);
            new_page();
            at = cut;
        }
    }

    void draw_row(laid& l, size_t r)
    {
        const double pad = cell_padding(), vertical = cell_vertical_padding();
        double x = page_.left();
        const double h = l.heights[r];
        QPen pen(QColor(0x80, 0x80, 0x80));
        pen.setWidthF(0.6 * point_);
        for (size_t c = 0; c < l.widths.size(); ++c) {
            const QRectF cell(x, y_, l.widths[c], h);
            if (r == 0)
                painter_.fillRect(cell, QColor(0xe6, 0xe9, 0xee));
            painter_.save();
            painter_.translate(x + pad, y_ + vertical);
            l.cells[r][c]->drawContents(&painter_);
            painter_.restore();
            painter_.setPen(pen);
            painter_.setBrush(Qt::NoBrush);
            painter_.drawRect(cell);
            x += l.widths[c];
        }
        y_ += h;
    }

    void place_table(laid& l)
    {
        // The header with the first row, or the next page.
        const double start = l.heights[0] + (l.heights.size() > 1 ? l.heights[1] : 0);
        if (start > room() && !at_top())
            new_page();
        draw_row(l, 0);
        for (size_t r = 1; r < l.heights.size(); ++r) {
            if (l.heights[r] > room()) {
                new_page();
                draw_row(l, 0);
            }
            draw_row(l, r);
        }
    }

    QPdfWriter& writer_;
    QPainter painter_;
    QFont body_, cell_;
    QStringList code_families_;
    double point_ = 1;  // device pixels in a point
    QRectF page_, footer_;
    double y_ = 0;
    int page_number_ = 1;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_guide GUIDE.md OUTPUT.pdf\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The faces by the names they have everywhere: under a Japanese locale fontconfig would
    // give the Japanese faces their Japanese names.
    qputenv("LC_ALL", "C.UTF-8");
    QGuiApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    QString text;
    QString error;
    if (!guide::rendered_text(source, &text, &error)) {
        std::fprintf(stderr, "make_guide: %s: %s\n", argv[1], error.toLocal8Bit().constData());
        return 1;
    }
    const bool japanese = source.contains(QStringLiteral("/jp/"));

    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString temp = output + QStringLiteral(".tmp");
    {
        QPdfWriter writer(temp);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 16, 20, 10), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("Tamvista"));
        // The first line of the guide is its title.
        writer.setTitle(text.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('#')).trimmed());
        guide_layout layout(writer, japanese);
        QString missing;
        if (!layout.faces_present(&missing)) {
            std::fprintf(stderr, "make_guide: the face %s is missing (scripts/deps.sh installs it)\n",
                         missing.toLocal8Bit().constData());
            QFile::remove(temp);
            return 1;
        }
        if (!layout.print(parts_of(text), &error)) {
            std::fprintf(stderr, "make_guide: %s: %s\n", argv[1], error.toLocal8Bit().constData());
            QFile::remove(temp);
            return 1;
        }
    }
    QFile::remove(output);
    if (!QFile::rename(temp, output)) {
        std::fprintf(stderr, "make_guide: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
