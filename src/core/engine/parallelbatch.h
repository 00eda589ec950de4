#pragma once

// Inside the transfer engine: one picture of its parallel batch (parallelbatch.cpp), a
// request of the engine's request pool.
#include <QByteArray>
#include <QString>

#include "http/inet.h"
#include "engine/transferengine.h"

struct TransferEngine::BatchItem {
    PictureJob job;
    Inet::BodySink sink;
    WebAddress request;  // what Execute was given, for a retry
    bool retried = false;
    // How its request ended, for finishLane.
    bool bodyOk = false;
    bool skipped = false;  // stopped on purpose: too small, or leading into the own network
    QString failure;
    QByteArray contentType;
};
