#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The skip options in the options window's download frame: "Kleine Bilder überspringen" with
// the smallest width and height a picture must have, and "Doppelte Bilder überspringen". They
// show the stored settings and store every change at once; the Download command reads them
// when it starts (StoredSkipSettings). The size fields are usable only while the check box is
// on. Below them "Bereits geladene Bilder überspringen" (the archive of stored pictures) and
// "Archiv leeren", which empties the archive after a Yes. Object names: SkipSmallChk,
// MinSizeLabel, MinWidthSpin, MinHeightSpin, SkipDuplicatesChk, SkipArchivedChk,
// ForgetArchiveBtn.
class SkipOptionsBox : public QWidget {
    Q_OBJECT
public:
    explicit SkipOptionsBox(QWidget* parent = nullptr);

    QCheckBox* SkipSmallChk() const { return m_skipSmallChk; }
    QSpinBox* MinWidthSpin() const { return m_minWidthSpin; }
    QSpinBox* MinHeightSpin() const { return m_minHeightSpin; }
    QCheckBox* SkipDuplicatesChk() const { return m_skipDuplicatesChk; }
    QCheckBox* SkipArchivedChk() const { return m_skipArchivedChk; }
    QPushButton* ForgetArchiveBtn() const { return m_forgetArchiveBtn; }

private:
    void SkipSmallChk_Click();
    void ForgetArchiveBtn_Click();

    QCheckBox* m_skipSmallChk = nullptr;
    QLabel* m_minSizeLabel = nullptr;
    QSpinBox* m_minWidthSpin = nullptr;
    QLabel* m_timesLabel = nullptr;
    QSpinBox* m_minHeightSpin = nullptr;
    QLabel* m_pixelLabel = nullptr;
    QCheckBox* m_skipDuplicatesChk = nullptr;
    QCheckBox* m_skipArchivedChk = nullptr;
    QPushButton* m_forgetArchiveBtn = nullptr;
};
