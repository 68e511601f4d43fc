/*
 * Declares the export-target dialog, with its widgets public so a caller can read the choice after
 * exec, sd holding the save-dialog settings that persist between browse clicks, and the session
 * slot accessor fmExportTo.
 */
#pragma once

#include "core/Session.h"

#include "widgets/Dialogs.h"

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QRadioButton;

// Target of an export: the spreadsheet or a text file.
class TfmExportTo : public QDialog {
    Q_OBJECT
public:
    explicit TfmExportTo(QWidget* owner = nullptr);
    ~TfmExportTo() override;

    static constexpr int HelpContext = 49;

    QRadioButton* rb1;
    QRadioButton* rb2;
    QLineEdit* edPath;
    QPushButton* btnPath;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    fw::FileDialog sd;

    void rbClick();
    void btnPathClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

inline constexpr TSessionPtr<TfmExportTo> fmExportTo{&TSession::fmExportTo};
