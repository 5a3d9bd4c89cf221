// Keeps the Japanese guides in step with the English ones (guide_text.h tells how):
//   guide_passages check TRANSLATION.md...       what each translation lacks; 1 when any
//   guide_passages list GUIDE.md                 the record of each passage of an English guide
//   guide_passages stamp TRANSLATION.md NAME...  records the passages NAME as translated from
//                                                the English as it stands
// scripts/guides.sh builds it and runs it from the repository's top folder.
#include <QCoreApplication>

#include <cstdio>

#include "setup/tools/guide_text.h"

namespace {

void print(const QStringList& lines, std::FILE* to)
{
    for (const QString& line : lines)
        std::fprintf(to, "%s\n", line.toUtf8().constData());
}

int usage()
{
    std::fprintf(stderr,
                 "usage: guide_passages check TRANSLATION.md...\n"
                 "       guide_passages list GUIDE.md\n"
                 "       guide_passages stamp TRANSLATION.md NAME...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString command = args.takeFirst();
    QString error;
    if (command == QStringLiteral("check")) {
        int status = 0;
        for (const QString& path : args) {
            QStringList report;
            if (!guide::check(path, &report, &error)) {
                std::fprintf(stderr, "guide_passages: %s\n", error.toUtf8().constData());
                return 2;
            }
            print(report, stdout);
            status = report.isEmpty() ? status : 1;
        }
        return status;
    }
    if (command == QStringLiteral("list") && args.size() == 1) {
        std::vector<guide::passage> passages;
        if (!guide::english_passages(args[0], &passages, &error)) {
            std::fprintf(stderr, "guide_passages: %s\n", error.toUtf8().constData());
            return 2;
        }
        for (const guide::passage& p : passages)
            std::printf("%s:%d\n%s\n\n", p.file.toUtf8().constData(), p.line,
                        guide::record_text(p).toUtf8().constData());
        return 0;
    }
    if (command == QStringLiteral("stamp") && args.size() >= 2) {
        const QString path = args.takeFirst();
        QStringList report;
        if (!guide::stamp(path, args, &report, &error)) {
            std::fprintf(stderr, "guide_passages: %s\n", error.toUtf8().constData());
            return 2;
        }
        print(report, stderr);
        return report.isEmpty() ? 0 : 1;
    }
    return usage();
}
