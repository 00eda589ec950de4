/*
 * Builds the skip options panel from the stored settings and stores each later change at once
 * under its own setting key. The constructor sets every control's value before connecting any
 * signal, so opening the panel writes nothing back. SkipSmallChk_Click keeps the size row's
 * enabled state in step with the "small pictures" check box: it runs once at construction and
 * again on every toggle. ForgetArchiveBtn_Click asks before emptying the picture archive and
 * reports what that call returns.
 */
#include "gui/skipoptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "downloads/picturearchive.h"
#include "session/userinterface.h"
#include "settings/appsettings.h"
#include "settings/skipsettings.h"

namespace {

// Builds one side's spin box with the range 1 to SkipSettings::kMaxSide. A stored value outside
// that range is clamped by QSpinBox::setValue. Holding an arrow key or button makes the steps
// grow.
QSpinBox* sideSpin(const char* name, int value, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(1, SkipSettings::kMaxSide);
    spin->setValue(value);
    spin->setAccelerated(true);
    return spin;
}

}  // namespace

SkipOptionsBox::SkipOptionsBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SkipOptions"));
    // Read once here. The "already loaded" switch is not part of SkipSettings: it is read on its
    // own with its own default below.
    const SkipSettings stored = StoredSkipSettings();
    m_skipSmallChk = new QCheckBox(QStringLiteral("&Kleine Bilder überspringen"), this);
    m_skipSmallChk->setObjectName(QStringLiteral("SkipSmallChk"));
    m_skipSmallChk->setChecked(stored.small);
    m_minSizeLabel = new QLabel(QStringLiteral("kleiner als"), this);
    m_minSizeLabel->setObjectName(QStringLiteral("MinSizeLabel"));
    m_minWidthSpin = sideSpin("MinWidthSpin", stored.minWidth, this);
    m_minWidthSpin->setToolTip(QStringLiteral("Mindestbreite in Pixel"));
    m_minWidthSpin->setAccessibleName(QStringLiteral("Kleine Bilder: Mindestbreite in Pixel"));
    m_timesLabel = new QLabel(QStringLiteral("\u00D7"), this);
    m_minHeightSpin = sideSpin("MinHeightSpin", stored.minHeight, this);
    m_minHeightSpin->setToolTip(QStringLiteral("Mindesthöhe in Pixel"));
    m_minHeightSpin->setAccessibleName(QStringLiteral("Kleine Bilder: Mindesthöhe in Pixel"));
    m_pixelLabel = new QLabel(QStringLiteral("Pixel"), this);
    m_minSizeLabel->setBuddy(m_minWidthSpin);
    m_skipDuplicatesChk = new QCheckBox(QStringLiteral("&Doppelte Bilder überspringen"), this);
    m_skipDuplicatesChk->setObjectName(QStringLiteral("SkipDuplicatesChk"));
    m_skipDuplicatesChk->setChecked(stored.duplicates);
    m_skipDuplicatesChk->setToolTip(
        QStringLiteral("Ein Bild, das genau so schon im Download-Ordner liegt, wird nicht noch "
                       "einmal gespeichert."));

    m_skipArchivedChk = new QCheckBox(QStringLiteral("&Bereits geladene Bilder überspringen"),
                                      this);
    m_skipArchivedChk->setObjectName(QStringLiteral("SkipArchivedChk"));
    m_skipArchivedChk->setChecked(StoredSwitch(QLatin1String(SettingKey::SkipArchivedPictures),
                                               SettingDefault::SkipArchivedPictures));
    m_skipArchivedChk->setToolTip(
        QStringLiteral("Merkt sich jedes gespeicherte Bild (Adresse, Inhalt, Datei, Datum) und "
                       "lädt es kein zweites Mal, auch wenn die Datei inzwischen verschoben "
                       "oder gelöscht wurde."));
    m_forgetArchiveBtn = new QPushButton(QStringLiteral("Archiv &leeren"), this);
    m_forgetArchiveBtn->setObjectName(QStringLiteral("ForgetArchiveBtn"));
    // Keeps this button from becoming the default button, so Enter in a surrounding dialog does
    // not start emptying the archive.
    m_forgetArchiveBtn->setAutoDefault(false);
    m_forgetArchiveBtn->setToolTip(
        QStringLiteral("Vergisst alle geladenen Bilder: danach wird alles wieder geladen."));

    auto* sizeRow = new QHBoxLayout;
    sizeRow->setContentsMargins(20, 0, 0, 0);  // below the check box's text
    sizeRow->addWidget(m_minSizeLabel);
    sizeRow->addWidget(m_minWidthSpin);
    sizeRow->addWidget(m_timesLabel);
    sizeRow->addWidget(m_minHeightSpin);
    sizeRow->addWidget(m_pixelLabel);
    sizeRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_skipSmallChk);
    layout->addLayout(sizeRow);
    layout->addWidget(m_skipDuplicatesChk);
    auto* archiveRow = new QHBoxLayout;
    archiveRow->setContentsMargins(20, 0, 0, 0);
    archiveRow->addWidget(m_forgetArchiveBtn);
    archiveRow->addStretch(1);
    layout->addWidget(m_skipArchivedChk);
    layout->addLayout(archiveRow);
    // toggled fires only on a change, so this call is needed to match the size row to the stored
    // state, for example greying it out when the stored switch is off.
    SkipSmallChk_Click();

    // Connected only after all values are set, so the setChecked and setValue calls above store
    // nothing.
    connect(m_skipSmallChk, &QCheckBox::toggled, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::SkipSmallPictures),
                       m_skipSmallChk->isChecked() ? 1 : 0);
        SkipSmallChk_Click();
    });
    // With QSpinBox's default keyboard tracking, every keystroke emits valueChanged and is stored.
    // Typing 120 stores 1, then 12, then 120.
    connect(m_minWidthSpin, &QSpinBox::valueChanged, this,
            [](int v) { SaveAppSetting(QLatin1String(SettingKey::MinPictureWidth), v); });
    connect(m_minHeightSpin, &QSpinBox::valueChanged, this,
            [](int v) { SaveAppSetting(QLatin1String(SettingKey::MinPictureHeight), v); });
    connect(m_skipDuplicatesChk, &QCheckBox::toggled, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::SkipDuplicates),
                       m_skipDuplicatesChk->isChecked() ? 1 : 0);
    });
    connect(m_skipArchivedChk, &QCheckBox::toggled, this, [this] {
        SaveAppSetting(QLatin1String(SettingKey::SkipArchivedPictures),
                       m_skipArchivedChk->isChecked() ? 1 : 0);
    });
    connect(m_forgetArchiveBtn, &QPushButton::clicked, this, [this] { ForgetArchiveBtn_Click(); });
}

// Empties the program's archive after a Yes; a failure is shown.
void SkipOptionsBox::ForgetArchiveBtn_Click() {
    // A No leaves the archive and the settings untouched.
    if (!ui().askYesNo(QStringLiteral("Das Archiv der geladenen Bilder leeren?\n\n"
                                      "Danach werden alle Bilder wieder geladen.")))
        return;
    QString keptAside;
    // A failed result is shown as a critical message. On success, any text the call left in
    // keptAside is shown as information; when keptAside stays empty, nothing is shown.
    if (const Result<void> forgotten = ForgetPictureArchive(PictureArchive::defaultPath(),
                                                            &keptAside);
        !forgotten)
        ui().message(forgotten.error(), UserInterface::Icon::Critical);
    else if (!keptAside.isEmpty())
        ui().message(keptAside, UserInterface::Icon::Information);
}

// The size fields count only while small pictures are skipped.
void SkipOptionsBox::SkipSmallChk_Click() {
    const bool on = m_skipSmallChk->isChecked();
    // These are the five widgets of the size row. The casts give the initializer list one element
    // type.
    for (QWidget* w : {static_cast<QWidget*>(m_minSizeLabel), static_cast<QWidget*>(m_minWidthSpin),
                       static_cast<QWidget*>(m_timesLabel), static_cast<QWidget*>(m_minHeightSpin),
                       static_cast<QWidget*>(m_pixelLabel)})
        w->setEnabled(on);
}
