/*
 * Personal settings dialog. The user first retypes their own password on the first panel. Once it
 * matches, the second panel shows the current user's row from users, where the e-mail and password
 * can be changed. OK writes the row only when either value differs from what was read, then
 * updates the in-memory user list and reopens the shared user query. The local query is closed
 * however the dialog finishes. ShowSetupMy runs it modally.
 */
#include "core/fmSetupMy.h"

#include "core/FormParts.h"
#include "core/Users.h"
#include "core/dm.h"
#include "db/SavedWrite.h"

#include "db/DbError.h"
#include "widgets/DBControls.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmSetupMy::TfmSetupMy(QWidget* owner) : QDialog(owner), qryUser(this), dsUser(&qryUser, this)
{
    setObjectName("fmSetupMy");
    setWindowTitle("Личные настройки");

    qryUser.setObjectName("qryUser");
    // The single row is picked by :idUser, which FormCreate fills from CurrentUser.
    qryUser.setSql({"select *", "from users", "where", "  idUser=:idUser"});
    // Only PASS and EMAIL are written, keyed by the row's old IDUSER. NAME is shown disabled and
    // is not part of the update.
    usqlUser.setModifySql({"update users", "set", "  PASS = :PASS,", "  EMAIL = :EMAIL", "where",
                           "  IDUSER = :OLD_IDUSER"});
    qryUser.setUpdateObject(&usqlUser);
    qryUser.afterPost = [](fw::DataSet& ds) { if (dm) dm->qryAfterPostDelete(ds); };

    auto* layout = new QVBoxLayout(this);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* gate = new QVBoxLayout(Panel1);
    Label1 = new QLabel("Для доступа к личным настройкам\nвведите свой пароль", Panel1);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    EditPass = new QLineEdit(Panel1);
    EditPass->setObjectName("EditPass");
    PasswordEdit(EditPass);
    gate->addWidget(Label1);
    gate->addWidget(EditPass);
    layout->addWidget(Panel1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    auto* form = new QFormLayout(Panel2);
    DBEName = new fw::DBEdit(Panel2);
    DBEName->setObjectName("DBEName");
    DBEName->setDataSource(&dsUser);
    DBEName->setDataField("NAME");
    DBEName->setEnabled(false);
    DBEEmail = new fw::DBEdit(Panel2);
    DBEEmail->setObjectName("DBEEmail");
    DBEEmail->setDataSource(&dsUser);
    DBEEmail->setDataField("EMAIL");
    DBEEmail->setMaxLength(50);
    DBEPass = new fw::DBEdit(Panel2);
    DBEPass->setObjectName("DBEPass");
    DBEPass->setDataSource(&dsUser);
    DBEPass->setDataField("PASS");
    DBEPass->setMaxLength(30);
    PasswordEdit(DBEPass);
    CBoxPass = new QCheckBox("Показать пароль", Panel2);
    CBoxPass->setObjectName("CBoxPass");
    form->addRow("Фамилия", DBEName);
    form->addRow("E-mail", DBEEmail);
    form->addRow("Пароль", DBEPass);
    form->addRow(QString(), CBoxPass);
    // The edit panel stays hidden until the password gate in BtnOkClick opens it.
    Panel2->hide();
    layout->addWidget(Panel2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    connect(btnOk, &QPushButton::clicked, this, fw::guarded([this] { BtnOkClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(CBoxPass, &QCheckBox::toggled, this, fw::guarded([this] { CBoxPassClick(); }));

    FormCreate();
}

TfmSetupMy::~TfmSetupMy()
{
    qryUser.close();
}

void TfmSetupMy::FormCreate()
{
    // Throwing here leaves the constructor, so no dialog is shown without a database.
    if (!dm) throw fw::Error("TfmSetupMy: the shared data module does not exist");
    qryUser.setDatabase(&dm->db);
    qryUser.paramByName("idUser").setValue(CurrentUser->IdUser);
    qryUser.open();
    // A NULL column reads as empty text.
    readEmail_ = qryUser.fieldByName("EMAIL").isNull() ? QString() : qryUser.fieldByName("EMAIL").asString();
    readPass_ = qryUser.fieldByName("PASS").isNull() ? QString() : qryUser.fieldByName("PASS").asString();
}

void TfmSetupMy::BtnOkClick()
{
    // The user gets one try. A wrong password, or no row for the current user, shows the error and
    // rejects the dialog. A NULL stored password reads as empty text, so an empty entry matches
    // it.
    if (!gateOpen_) {
        // Only the user's own password; the master password does not open this.
        if (qryUser.isEmpty() || EditPass->text() != readPass_) {
            fw::dialogs().error("Пароль указан не верно!");
            reject();
            return;
        }
        gateOpen_ = true;
        Panel1->hide();
        Panel2->show();
        DBEEmail->setFocus();
        return;
    }
    // Outside Edit state nothing was typed, and OK just accepts.
    if (qryUser.state() == fw::DataSetState::Edit) {
        // Pushes the text still in the focused editor into its field, so the comparison below sees
        // the typed value.
        qryUser.updateRecord();
        auto text = [this](const char* column) {
            const fw::Field& f = qryUser.fieldByName(column);
            return f.isNull() ? QString() : f.asString();
        };
        const QString email = text("EMAIL"), pass = text("PASS");
        if (email == readEmail_ && pass == readPass_) {
            // Unchanged values are cancelled, so no update is sent.
            qryUser.cancel();
        } else {
            // A failed write stays in edit with the typed values; the dialog stays open.
            const fw::SavedWrite saved(dm->db);
            qryUser.post();
            readEmail_ = email;
            readPass_ = pass;
            // Every in-memory copy of this user is updated, so code reading UserRights sees the
            // new e-mail and password without re-reading the table.
            if (UserRights)
                for (TUserRecord& u : UserRights->Users)
                    if (u.IdUser == CurrentUser->IdUser) {
                        u.Email = email;
                        u.Pass = pass;
                    }
            if (UserRights) UserRights->ApplyFilter();
            try {
                // Reopens the shared user query so that it shows the written row.
                saved.refresh([] {
                    dm->qryUser.close();
                    dm->qryUser.open();
                });
            } catch (...) {
                // Saved: the dialog has done its part.
                accept();
                throw;
            }
        }
    }
    accept();
}

void TfmSetupMy::CBoxPassClick()
{
    DBEPass->setEchoMode(CBoxPass->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfmSetupMy::FormClose()
{
    qryUser.close();
}

// Every finish, whether OK, Cancel, Esc or a reject from the password gate, closes the query
// first.
void TfmSetupMy::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void ShowSetupMy(QWidget* owner)
{
    TfmSetupMy dlg(owner);
    dlg.exec();
}
