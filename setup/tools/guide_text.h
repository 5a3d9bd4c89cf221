// The user's guides as their build and their translations see them.
//
// A text that the README and a guide share is written once, in the README, between
//   <!-- guide: NAME -->   and   <!-- /guide -->
// and the guide takes it where a line of its own reads
//   <!-- include ../../README.md "NAME" FROM=TO ... -->
// (the file named relative to the guide). Each FROM=TO replaces the word FROM by TO in the
// taken text: the README names the program as the repository builds it, the installed guide
// as setup installs it; a word FROM with a colon after it, a line the program prints after its
// own name ("tamenc: ..."), stays as the program prints it. A passage that is not there, or
// not closed, is an error.
//
// A Japanese guide (docs/jp/X.md) translates the English guide of its name (docs/us/X.md)
// passage by passage. The English guide's passages are its sections, each a heading with the
// text under it up to the next heading, less what it includes, named by the heading as
// written ("## Messages"), and each passage it includes, named by its file and name
// ("README.md: command line"). In front of the translation of each stands a record
//   <!-- translates: NAME @ VERSION BLOCK... -->
// VERSION is a short hash of the English passage as the English guide shows it, its white
// space made single spaces (so that wrapping lines again changes nothing); each BLOCK the
// short hash of one of its blocks (a paragraph, a list item, a table row, a code block, a
// heading), so that a check can say which blocks changed since. A record without "@" and
// what follows stands for a translation not yet stamped. The build leaves records out of
// what it renders.
#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace guide {

bool read_text(const QString& path, QString* text);

// A block of a passage: its text with white space made single spaces, and the lines of its
// file on which it begins and ends.
struct block {
    QString text;
    int line = 0;
    int last_line = 0;
};

struct passage {
    QString name;
    QString file;  // where its text is written, as the messages name it
    int line = 0;  // the line of that file on which it begins
    std::vector<block> blocks;
};

// Short hashes: 8 hexadecimal digits of the passage, 6 of a block.
QString version_of(const passage& p);
QString block_hash(const QString& text);

// The passages of an English guide, in its order; false with `error` set.
bool english_passages(const QString& guide_path, std::vector<passage>* out, QString* error);

// What a guide shows its reader: every include line replaced by its passage, and the records
// of a translation left out; false with `error` set.
bool rendered_text(const QString& guide_path, QString* text, QString* error);

// The record of a passage as it stands (the text `stamp` writes).
QString record_text(const passage& p);

// The English guide that a translation follows: the file of its name in the "us" folder
// beside its own.
QString english_guide_of(const QString& translation_path);

// What a translation lacks against its English guide: empty when every passage has a record
// of its version and every record a passage, else lines that name each passage missing,
// unstamped or stale (with the blocks new or changed since) and what to do. False with
// `error` set when a guide cannot be read.
bool check(const QString& translation_path, QStringList* report, QString* error);

// Rewrites the records of the named passages to the English as it stands, once their
// translation follows it; `report` names what could not be stamped (no such passage, no
// record of it in the translation). False with `error` set when a file cannot be read or
// written.
bool stamp(const QString& translation_path, const QStringList& names, QStringList* report, QString* error);

}  // namespace guide
