/*
 * Runs RunCli inside the test process, with two anonymous temporary files standing in for its
 * output and error streams. After it returns, each file is flushed, rewound, read back whole as
 * UTF-8 and closed. The return code and both texts end up in a CliRun, and outLines/errLines split
 * them with empty lines dropped.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "clicommands.h"

// Runs the command-line tool's commands in this process and collects what they print.
struct CliRun {
    // Stays -1 only if RunCli was never called.
    int rc = -1;
    QString out;
    QString err;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline QString readBackAndClose(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, static_cast<qsizetype>(n));
    std::fclose(f);
    return QString::fromUtf8(all);
}

inline CliRun runCli(const QStringList& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CliRun r;
    r.rc = RunCli(args, out, err);
    r.out = readBackAndClose(out);
    r.err = readBackAndClose(err);
    return r;
}
