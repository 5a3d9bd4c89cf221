#include "setup/tools/guide_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

namespace guide {

namespace {

const QRegularExpression& include_line()
{
    static const QRegularExpression include(
        QStringLiteral("^<!-- include (\\S+) \"([^\"]+)\"((?: [^ =]+=[^ =]+)*) -->$"),
        QRegularExpression::MultilineOption);
    return include;
}

// A file as the messages name it: relative to the current folder when it lies inside it, so
// that a run from the repository's top folder names "docs/jp/tamenct.md".
QString shown_path(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString relative = QDir::current().relativeFilePath(absolute);
    return relative.startsWith(QStringLiteral("..")) ? absolute : relative;
}

int line_at(const QString& text, qsizetype index)
{
    return static_cast<int>(text.left(index).count(QLatin1Char('\n'))) + 1;
}

// The passage NAME of `text` without its markers, and the line on which it begins; false
// with `error` set when there is no single passage of that name or it is not closed.
bool find_passage(const QString& text, const QString& name, const QString& file, QString* taken, int* first_line,
                  QString* error)
{
    const QString start = QStringLiteral("<!-- guide: ") + name + QStringLiteral(" -->\n");
    const QString end = QStringLiteral("<!-- /guide -->");
    const qsizetype from = text.indexOf(start);
    if (from < 0 || text.indexOf(start, from + 1) >= 0) {
        *error = file + QStringLiteral(": no single passage \"") + name + QStringLiteral("\"");
        return false;
    }
    const qsizetype begin = from + start.size();
    const qsizetype to = text.indexOf(end, begin);
    const qsizetype next = text.indexOf(QStringLiteral("<!-- guide: "), begin);
    if (to < 0 || (next >= 0 && next < to)) {
        *error = file + QStringLiteral(": the passage \"") + name + QStringLiteral("\" is not closed");
        return false;
    }
    *taken = text.mid(begin, to - begin);
    *first_line = line_at(text, begin);
    return true;
}

// Each FROM=TO of an include line: the word FROM becomes TO, but where a colon follows it: a
// line the program prints after its own name ("tamenc: shutdown after 29 sec.") keeps the
// name it prints.
void replace_words(QString* text, const QString& pairs)
{
    for (const QString& pair : pairs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList words = pair.split(QLatin1Char('='));
        text->replace(QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(words[0]) +
                                         QStringLiteral("\\b(?!:)")),
                      words[1]);
    }
}

// An include line's passage, read from its file; false with `error` set.
bool included(const QString& guide_path, const QRegularExpressionMatch& m, QString* taken, QString* file,
              int* first_line, QString* error)
{
    const QString path = QFileInfo(guide_path).absoluteDir().absoluteFilePath(m.captured(1));
    QString source;
    if (!read_text(path, &source)) {
        *error = QStringLiteral("cannot read ") + path;
        return false;
    }
    *file = shown_path(path);
    if (!find_passage(source, m.captured(2), path, taken, first_line, error))
        return false;
    replace_words(taken, m.captured(3));
    return true;
}

QString simplified(const QStringList& lines)
{
    return lines.join(QLatin1Char(' ')).simplified();
}

bool is_fence(const QString& trimmed)
{
    return trimmed.startsWith(QStringLiteral("```"));
}

bool is_heading(const QString& line)
{
    static const QRegularExpression heading(QStringLiteral("^#{1,6} "));
    return heading.match(line).hasMatch();
}

// The blocks of lines that begin on line `first`: a code block between fences, a heading,
// each row of a table (its rule of dashes is form, not text), each list item, and each
// paragraph. Lines left empty end a block.
std::vector<block> blocks_of(const QStringList& lines, int first)
{
    static const QRegularExpression list_item(QStringLiteral("^\\s*([-*+]|\\d+\\.) "));
    static const QRegularExpression table_rule(QStringLiteral("^\\|[\\s:|-]*-[\\s:|-]*\\|?$"));
    std::vector<block> out;
    QStringList current;
    int current_line = 0;
    bool fence = false;
    const auto flush = [&] {
        if (!current.isEmpty())
            out.push_back({simplified(current), current_line, current_line + static_cast<int>(current.size()) - 1});
        current.clear();
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString trimmed = line.trimmed();
        if (fence) {
            current << line;
            if (is_fence(trimmed)) {
                fence = false;
                flush();
            }
            continue;
        }
        const bool starts = is_fence(trimmed) || is_heading(line) || trimmed.startsWith(QLatin1Char('|')) ||
                            list_item.match(line).hasMatch();
        if (trimmed.isEmpty() || starts)
            flush();
        if (trimmed.isEmpty() || table_rule.match(trimmed).hasMatch())
            continue;
        if (current.isEmpty())
            current_line = first + i;
        current << line;
        if (is_fence(trimmed))
            fence = true;
        else if (is_heading(line) || trimmed.startsWith(QLatin1Char('|')))
            flush();
    }
    flush();
    return out;
}

QString short_hash(const QString& text, int digits)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(digits));
}

struct record {
    QString name;
    QString version;  // empty: not stamped yet
    QStringList blocks;
    int line = 0;
    qsizetype start = 0, length = 0;
    // No "-->" ends it before the next comment begins: read as it stands, it would take in the
    // translation after it and the next record, which the build would then leave out with it.
    bool unclosed = false;
};

std::vector<record> records_of(const QString& text)
{
    static const QString opening = QStringLiteral("<!-- translates:");
    static const QString closing = QStringLiteral("-->");
    std::vector<record> out;
    for (qsizetype from = text.indexOf(opening); from >= 0; from = text.indexOf(opening, from + 1)) {
        record r;
        r.line = line_at(text, from);
        r.start = from;
        const qsizetype body_start = from + opening.size();
        const qsizetype end = text.indexOf(closing, body_start);
        const qsizetype next = text.indexOf(QStringLiteral("<!--"), body_start);
        if (end < 0 || (next >= 0 && next < end)) {
            // Named by its first line alone.
            const qsizetype line_end = text.indexOf(QLatin1Char('\n'), body_start);
            const QString first = text.mid(body_start, line_end < 0 ? -1 : line_end - body_start).simplified();
            const qsizetype at = first.indexOf(QStringLiteral(" @"));
            r.name = at < 0 ? first : first.left(at);
            r.unclosed = true;
            out.push_back(r);
            continue;
        }
        r.length = end + closing.size() - from;
        const QString body = text.mid(body_start, end - body_start).simplified();
        const qsizetype at = body.indexOf(QStringLiteral(" @ "));
        r.name = (at < 0 ? body : body.left(at)).trimmed();
        if (at >= 0) {
            QStringList words = body.mid(at + 3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!words.isEmpty())
                r.version = words.takeFirst();
            r.blocks = words;
        }
        out.push_back(r);
    }
    return out;
}

QString unclosed_line(const QString& file, const record& r)
{
    return file + QLatin1Char(':') + QString::number(r.line) + QStringLiteral(": the record of \"") + r.name +
           QStringLiteral("\" is not closed: end it with --> before the translation it stands in front of.");
}

// The beginning of a block as a message quotes it.
QString opening(const QString& text)
{
    constexpr int room = 72;
    return QLatin1Char('"') + (text.size() > room ? text.left(room) + QStringLiteral("...") : text) +
           QLatin1Char('"');
}

QString refresh_command(const QString& translation, const QStringList& names)
{
    QString command = QStringLiteral("  bash scripts/guides.sh stamp ") + translation;
    for (const QString& name : names) {
        // In double quotes for the shell: names hold blanks and apostrophes.
        QString quoted;
        for (const QChar c : name) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        command += QStringLiteral(" \"") + quoted + QLatin1Char('"');
    }
    return command;
}

}  // namespace

bool read_text(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

QString block_hash(const QString& text)
{
    return short_hash(text, 6);
}

QString version_of(const passage& p)
{
    QStringList texts;
    for (const block& b : p.blocks)
        texts << b.text;
    return short_hash(texts.join(QLatin1Char('\n')), 8);
}

bool english_passages(const QString& guide_path, std::vector<passage>* out, QString* error)
{
    out->clear();
    QString text;
    if (!read_text(guide_path, &text)) {
        *error = QStringLiteral("cannot read ") + guide_path;
        return false;
    }
    const QString file = shown_path(guide_path);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Each section's lines, the lines of the passages it includes left empty.
    struct section {
        size_t index;  // its place in `out`
        QStringList lines;
        int first;
    };
    std::vector<section> sections;
    bool fence = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!fence) {
            const QRegularExpressionMatch m = include_line().match(line);
            if (m.hasMatch()) {
                passage p;
                QString taken;
                if (!included(guide_path, m, &taken, &p.file, &p.line, error))
                    return false;
                p.name = QFileInfo(m.captured(1)).fileName() + QStringLiteral(": ") + m.captured(2);
                p.blocks = blocks_of(taken.split(QLatin1Char('\n')), p.line);
                out->push_back(p);
                if (!sections.empty())
                    sections.back().lines << QString();
                continue;
            }
            if (is_heading(line) || sections.empty()) {
                passage p;
                p.name = is_heading(line) ? line.trimmed() : QStringLiteral("(before the first heading)");
                p.file = file;
                p.line = i + 1;
                out->push_back(p);
                sections.push_back({out->size() - 1, {}, i + 1});
            }
        }
        if (is_fence(line.trimmed()))
            fence = !fence;
        sections.back().lines << line;
    }
    std::map<QString, int> seen;
    for (const section& s : sections)
        (*out)[s.index].blocks = blocks_of(s.lines, s.first);
    // Two headings of one text name two passages.
    for (passage& p : *out)
        if (const int n = ++seen[p.name]; n > 1)
            p.name += QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    // A section of nothing but its include lines and blank lines is no passage.
    std::erase_if(*out, [](const passage& p) { return p.blocks.empty(); });
    return true;
}

bool rendered_text(const QString& guide_path, QString* text, QString* error)
{
    if (!read_text(guide_path, text)) {
        *error = QStringLiteral("cannot read ") + guide_path;
        return false;
    }
    // From the last record to the first, so that the positions before stay valid.
    const std::vector<record> records = records_of(*text);
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->unclosed) {
            *error = unclosed_line(shown_path(guide_path), *r);
            return false;
        }
        const bool line_end = r->start + r->length < text->size() && text->at(r->start + r->length) == QLatin1Char('\n');
        text->remove(r->start, r->length + (line_end ? 1 : 0));
    }
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = include_line().globalMatch(*text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString taken, file;
        int first_line = 0;
        if (!included(guide_path, m, &taken, &file, &first_line, error))
            return false;
        out += text->mid(at, m.capturedStart() - at) + taken.trimmed();
        at = m.capturedEnd();
    }
    out += text->mid(at);
    *text = out;
    return true;
}

QString record_text(const passage& p)
{
    QString text = QStringLiteral("<!-- translates: ") + p.name + QStringLiteral(" @ ") + version_of(p);
    // The block hashes a dozen to a line under the name.
    for (size_t i = 0; i < p.blocks.size(); ++i)
        text += (i % 12 == 0 ? QStringLiteral("\n    ") : QStringLiteral(" ")) + block_hash(p.blocks[i].text);
    return text + QStringLiteral(" -->");
}

QString english_guide_of(const QString& translation_path)
{
    const QFileInfo info(translation_path);
    return QDir::cleanPath(info.dir().filePath(QStringLiteral("../us/") + info.fileName()));
}

bool check(const QString& translation_path, QStringList* report, QString* error)
{
    report->clear();
    const QString english = english_guide_of(translation_path);
    std::vector<passage> passages;
    if (!english_passages(english, &passages, error))
        return false;
    QString text;
    if (!read_text(translation_path, &text)) {
        *error = QStringLiteral("cannot read ") + translation_path;
        return false;
    }
    const QString own = shown_path(translation_path);
    const QString theirs = shown_path(english);
    std::map<QString, std::vector<record>> records;
    for (const record& r : records_of(text))
        records[r.name].push_back(r);

    QStringList to_stamp;
    QSet<QString> names;
    for (const passage& p : passages) {
        names.insert(p.name);
        const QString where = QStringLiteral(" (") + p.file + QLatin1Char(':') + QString::number(p.line) +
                              QLatin1Char(')');
        const auto found = records.find(p.name);
        if (found == records.end()) {
            *report << QStringLiteral("- \"") + p.name + QLatin1Char('"') + where +
                           QStringLiteral(" has no translation: translate it and put the line <!-- translates: ") +
                           p.name + QStringLiteral(" --> in front of the translation.");
            to_stamp << p.name;
            continue;
        }
        const record& r = found->second.front();
        const QString at = own + QLatin1Char(':') + QString::number(r.line);
        if (r.unclosed) {
            *report << QStringLiteral("- ") + unclosed_line(own, r);
            continue;
        }
        if (found->second.size() > 1) {
            *report << QStringLiteral("- \"") + p.name + QStringLiteral("\" has ") +
                           QString::number(found->second.size()) + QStringLiteral(" records in ") + own +
                           QStringLiteral(" (the first at line ") + QString::number(r.line) +
                           QStringLiteral("): keep one, in front of its translation.");
            continue;
        }
        if (r.version.isEmpty()) {
            *report << QStringLiteral("- \"") + p.name + QStringLiteral("\" (") + at +
                           QStringLiteral(") is not stamped yet.");
            to_stamp << p.name;
            continue;
        }
        if (r.version == version_of(p))
            continue;
        const QSet<QString> recorded(r.blocks.begin(), r.blocks.end());
        QSet<QString> current;
        QStringList changed;
        for (const block& b : p.blocks) {
            const QString h = block_hash(b.text);
            current.insert(h);
            if (!recorded.contains(h))
                changed << QStringLiteral("    ") + p.file + QLatin1Char(':') + QString::number(b.line) +
                               (b.last_line > b.line ? QLatin1Char('-') + QString::number(b.last_line) : QString()) +
                               QStringLiteral(": ") + opening(b.text);
        }
        int gone = 0;
        for (const QString& h : r.blocks)
            gone += current.contains(h) ? 0 : 1;
        *report << QStringLiteral("- \"") + p.name + QLatin1Char('"') + where +
                       QStringLiteral(" changed since its translation (") + at + QStringLiteral(" records ") +
                       r.version + QStringLiteral(", the English is now ") + version_of(p) + QStringLiteral(").");
        if (!changed.isEmpty())
            *report << QStringLiteral("  New or changed in the English:") << changed;
        if (gone > 0)
            *report << QStringLiteral("  ") + QString::number(gone) +
                           (gone == 1 ? QStringLiteral(" block") : QStringLiteral(" blocks")) +
                           QStringLiteral(" of the translated English no longer there (changed or removed): the "
                                          "Japanese may still say what ") +
                           (gone == 1 ? QStringLiteral("it says.") : QStringLiteral("they say."));
        if (changed.isEmpty() && gone == 0) {
            QStringList hashes;
            for (const block& b : p.blocks)
                hashes << block_hash(b.text);
            *report << (hashes == r.blocks ? QStringLiteral("  Its blocks are the ones recorded, in the same order: "
                                                            "the record's version is mistyped.")
                                           : QStringLiteral("  Its blocks are the same, in another order."));
        }
        to_stamp << p.name;
    }
    for (const auto& [name, list] : records)
        if (!names.contains(name))
            for (const record& r : list)
                *report << (r.unclosed ? QStringLiteral("- ") + unclosed_line(own, r)
                                       : QStringLiteral("- ") + own + QLatin1Char(':') + QString::number(r.line) +
                                             QStringLiteral(" records \"") + name + QStringLiteral("\", which ") +
                                             theirs +
                                             QStringLiteral(" does not have: take that translation out, or name the "
                                                            "passage as the English guide names it now."));
    if (report->isEmpty())
        return true;
    report->prepend(own + QStringLiteral(" does not translate ") + theirs + QStringLiteral(" as it stands:"));
    if (!to_stamp.isEmpty())
        *report << QStringLiteral("(`git log -p` on the English files shows what changed in them.) Once the Japanese "
                                  "says what the English says, record the English it follows:")
                << refresh_command(own, to_stamp);
    return true;
}

bool stamp(const QString& translation_path, const QStringList& names, QStringList* report, QString* error)
{
    report->clear();
    std::vector<passage> passages;
    if (!english_passages(english_guide_of(translation_path), &passages, error))
        return false;
    QString text;
    if (!read_text(translation_path, &text)) {
        *error = QStringLiteral("cannot read ") + translation_path;
        return false;
    }
    // From the last record to the first, so that the positions before stay valid.
    std::vector<record> records = records_of(text);
    std::vector<std::pair<const record*, const passage*>> changes;
    for (const QString& name : names) {
        const auto p = std::find_if(passages.begin(), passages.end(), [&](const passage& q) { return q.name == name; });
        if (p == passages.end()) {
            *report << QStringLiteral("the English guide has no passage \"") + name + QLatin1Char('"');
            continue;
        }
        bool found = false;
        for (const record& r : records)
            if (r.name == name && r.unclosed) {
                *report << unclosed_line(shown_path(translation_path), r);
                found = true;
            } else if (r.name == name) {
                changes.push_back({&r, &*p});
                found = true;
            }
        if (!found)
            *report << QStringLiteral("no record of \"") + name + QStringLiteral("\": put the line <!-- translates: ") +
                           name + QStringLiteral(" --> in front of its translation first");
    }
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first->start > b.first->start; });
    for (const auto& [r, p] : changes)
        text.replace(r->start, r->length, record_text(*p));
    if (changes.empty())
        return true;
    QFile file(translation_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        *error = QStringLiteral("cannot write ") + translation_path;
        return false;
    }
    return true;
}

}  // namespace guide
