#pragma once

#include <QStringList>
#include <cstdio>

// The command-line tool's commands; argument 0 is the command's name.
// Output goes to out (results) and err (log lines and errors). Returns the exit status.
int RunCli(const QStringList& args, std::FILE* out, std::FILE* err);
