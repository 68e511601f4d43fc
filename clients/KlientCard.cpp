/*
 * Builds the client card: a toolbar, the company's fields over dmKl->dsCust and a contact group
 * over dmKl->dsContacts, then wires their buttons. The constructor dereferences dmKl, so it must
 * exist first. A curator change posts the new idUser and has fw::SavedWrite run a callback that
 * writes a history note about it. The dial, mail and web buttons turn field values into tel:,
 * mailto: and link URLs, which are opened through the desktop. The order menu is rebuilt each time
 * it opens, with one entry for the current contact's address.
 */
#include "clients/KlientCard.h"

#include "clients/dmKl.h"
#include "clients/fmPlan.h"
#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/dm.h"
#include "db/SavedWrite.h"

#include "os/Shell.h"
#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/ExceptionHandler.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Nav = fw::DBNavigator::Button;

QString ContactField(const char* name)
{
    fw::Query& c = dmKl->qryContacts;
    // With no contact rows this gives an empty string, which the dial, mail and order code then
    // treats as "nothing to do".
    return HasRows(c) ? c.fieldByName(name).asString() : QString();
}

// Blanks and control characters at both ends.
QString TrimControls(const QString& s)
{
    // Every character up to and including the space is cut from both ends, so "\t 123 \r\n"
    // becomes "123".
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] <= QChar(' ')) ++b;
    while (e > b && s[e - 1] <= QChar(' ')) --e;
    return s.mid(b, e - b);
}

} // namespace

QString PhoneDialNumber(const QString& number, const QString& endChar, const QString& countryCode,
                        const QString& cityCode)
{
    // The number is trimmed before the cut, so blanks just before endChar stay: with "#" as
    // endChar, "555 #12" keeps "555 ".
    QString s = TrimControls(number);
    if (!endChar.isEmpty()) {
        const qsizetype cut = s.indexOf(endChar);
        if (cut >= 0) s = s.left(cut);
    }
    // When nothing is left, the result is an empty string, and DialNumber then dials nothing.
    if (s.isEmpty()) return {};
    // Three cases: "(812)5551234" gets only the country code in front, "+7..." is used as it is,
    // and "5551234" gets the country and city codes in front.
    if (s.startsWith('(')) return countryCode + s;
    if (s.startsWith('+')) return s;
    return countryCode + cityCode + s;
}

QString ContactMailAddress(const QString& name, const QString& email)
{
    // For example, name "Sales" and email "a@b" give "Sales <a@b>"; with no name the result is
    // just "<a@b>".
    return (name.isEmpty() ? QString() : name + " ") + "<" + email + ">";
}

QString ZakazAddressCaption(const QString& name, const QString& email)
{
    // Without an email there is no caption, so the order menu gets no address entry. A name is
    // quoted with no space after it: "\"Sales\"<a@b>".
    if (email.isEmpty()) return {};
    return (name.isEmpty() ? QString() : "\"" + name + "\"") + "<" + email + ">";
}

TKlientCard::TKlientCard(QWidget* parent) : QWidget(parent)
{
    setObjectName("KlientCard");
    fw::DataSource* dsCust = &dmKl->dsCust;
    fw::DataSource* dsContacts = &dmKl->dsContacts;
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(2);

    CreateToolBar(dsCust);
    card->addWidget(tbKar);

    // The company on the left, its contact person on the right.
    auto* upper = new QHBoxLayout;
    upper->setSpacing(6);
    CreateCompany(upper, dsCust);

    CreateContact(upper, dsContacts);
    card->addLayout(upper);

    // Below these sizes the scroll bars take over.
    for (QWidget* edit : std::initializer_list<QWidget*>{dbeCompany, dbeAddress, dbeCity, dbeFax, dbeWWW,
                                                          dbeContactName, dbeContactTitle, dbeContactDep,
                                                          dbeContactPhone, dbeContactEmail})
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 20);

    ConnectEvents();
}

void TKlientCard::CreateToolBar(fw::DataSource* dsCust)
{
    tbKar = ToolBar(this, "tbKar");
    tbNewCust = AddToolButton(tbKar, "tbNewCust", "Создать компанию", 0);
    tbCurator = AddToolButton(tbKar, "tbCurator", "Изменить куратора компании", 7);
    tbDelCust = AddToolButton(tbKar, "tbDelCust", "Удалить компанию", 2);
    tbKar->addSeparator();
    tbPlan = AddToolButton(tbKar, "tbPlan", "Запланировать");
    tbZakaz = AddToolButton(tbKar, "tbZakaz", "Сформировать заказ на отправку", 23);
    pmZakaz = new QMenu(tbZakaz);
    pmZakaz->setObjectName("pmZakaz");
    miZakazView = pmZakaz->addAction("Просмотр заказов");
    miZakazView->setObjectName("miZakazView");
    // The view entry's data is -1, which sets it apart from the address entries, whose data is the
    // address string.
    miZakazView->setData(-1);
    // The view entry and this separator are the two fixed entries that pmZakazPopup keeps at
    // indexes 0 and 1.
    pmZakaz->addSeparator();
    tbZakaz->setMenu(pmZakaz);
    // With MenuButtonPopup the arrow opens the menu; ConnectEvents also connects the main part's
    // click to showMenu.
    tbZakaz->setPopupMode(QToolButton::MenuButtonPopup);
    tbMy = AddToolButton(tbKar, "tbMy", "Показать только своих клиентов", 9);
    tbKar->addSeparator();
    dbnCust = Navigator(tbKar, "dbnCust", dsCust, {Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Post, Nav::Cancel});
    tbKar->addWidget(dbnCust);
    for (QToolButton* b : {tbNewCust, tbCurator, tbDelCust, tbZakaz, tbMy})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TKlientCard::CreateCompany(QHBoxLayout* upper, fw::DataSource* dsCust)
{
    auto* company = new QGridLayout;
    company->setContentsMargins(4, 2, 4, 2);
    company->setVerticalSpacing(3);
    dbeCompany = FieldEdit(this, "dbeCompany", dsCust, "COMPANY");
    dbeAddress = FieldEdit(this, "dbeAddress", dsCust, "ADDRESS");
    dbeCity = FieldEdit(this, "dbeCity", dsCust, "CITY");
    dbeFax = FieldEdit(this, "dbeFax", dsCust, "FAX");
    sbDialFax = SideButton(this, "sbDialFax", "Набрать номер", "☎");
    dbeWWW = FieldEdit(this, "dbeWWW", dsCust, "WWW");
    sbWWW = SideButton(this, "sbWWW", "Открыть страницу", "www");
    // The trailing dsCust binds each lookup's key to the client row, so a choice is written into
    // that row's field.
    dblcCountry = Lookup(this, "dblcCountry", &dmKl->dsCountry, "IDCOUNTRY", "COUNTRY", 150, dsCust);
    dblcRegion = Lookup(this, "dblcRegion", &dmKl->dsRegion, "IDREGION", "REGION", 150, dsCust);
    dblcPersp = Lookup(this, "dblcPersp", dm ? &dm->dsPersp : nullptr, "IDPERSP", "PERSP", 150, dsCust);
    // Lookup cascades follow the user's choice only, never a list opened or moved.
    connect(dblcCountry, &fw::DBLookupCombo::activated, this, [] { dmKl->FirstLevelChosen(dmKl->qryCountry); });
    FormField(company, this, 0, 0, "Компания", dbeCompany, 3);
    FormField(company, this, 1, 0, "Адрес", dbeAddress, 3);
    FormField(company, this, 2, 0, "Город", dbeCity);
    FormField(company, this, 2, 2, "Факс", Pair(dbeFax, sbDialFax));
    FormField(company, this, 3, 0, "WWW", Pair(dbeWWW, sbWWW), 3);
    FormField(company, this, 4, 0, "Страна", dblcCountry);
    FormField(company, this, 4, 2, "Регион", dblcRegion);
    FormField(company, this, 5, 0, "Перспективность", dblcPersp);
    company->setColumnStretch(1, 1);
    company->setColumnStretch(3, 1);
    // The empty stretched row pushes the fields to the top when the card is taller than they need.
    company->setRowStretch(6, 1);
    // The company takes 3 parts of the width and the contact group 2 (see the stretch of 2 below).
    upper->addLayout(company, 3);
}

void TKlientCard::CreateContact(QHBoxLayout* upper, fw::DataSource* dsContacts)
{
    gbContact = Group(this, "gbContact", "Контактное лицо");
    auto* contact = new QGridLayout(gbContact);
    contact->setContentsMargins(4, 2, 4, 2);
    contact->setVerticalSpacing(3);
    auto* contactBar = ToolBar(gbContact, "tbrContact");
    dbnContacts = Navigator(contactBar, "dbnContacts", dsContacts, {Nav::Prior, Nav::Next, Nav::Post, Nav::Cancel});
    contactBar->addWidget(dbnContacts);
    contactBar->addSeparator();
    tbNewContact = AddToolButton(contactBar, "tbNewContact", "Создать контактное лицо", 0);
    tbContactCurator = AddToolButton(contactBar, "tbContactCurator", "Изменить куратора контактного лица", 7);
    tbDelContact = AddToolButton(contactBar, "tbDelContact", "Удалить контактное лицо", 2);
    for (QToolButton* b : {tbNewContact, tbContactCurator, tbDelContact}) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    contact->addWidget(contactBar, 0, 0, 1, 2);
    dbeContactName = FieldEdit(gbContact, "dbeContactName", dsContacts, "CONTACT_NAME");
    dbeContactTitle = FieldEdit(gbContact, "dbeContactTitle", dsContacts, "CONTACT_TITLE");
    dbeContactDep = FieldEdit(gbContact, "dbeContactDep", dsContacts, "CONTACT_DEP");
    dbeContactPhone = FieldEdit(gbContact, "dbeContactPhone", dsContacts, "CONTACT_PHONE");
    sbDialPhone = SideButton(gbContact, "sbDialPhone", "Набрать номер", "☎");
    dbeContactEmail = FieldEdit(gbContact, "dbeContactEmail", dsContacts, "CONTACT_EMAIL");
    sbMail = SideButton(gbContact, "sbMail", "Отправить письмо", "@");
    FormField(contact, gbContact, 1, 0, "Имя", dbeContactName);
    FormField(contact, gbContact, 2, 0, "Должность", dbeContactTitle);
    FormField(contact, gbContact, 3, 0, "Отдел", dbeContactDep);
    FormField(contact, gbContact, 4, 0, "Телефон", Pair(dbeContactPhone, sbDialPhone));
    FormField(contact, gbContact, 5, 0, "Email", Pair(dbeContactEmail, sbMail));
    contact->setColumnStretch(1, 1);
    upper->addWidget(gbContact, 2);
}

void TKlientCard::ConnectEvents()
{
    const auto click = [this](QToolButton* b, auto f) { connect(b, &QToolButton::clicked, this, fw::guarded(f)); };
    click(tbCurator, [this] { ChangeCurator(dmKl->qryCust, false); });
    click(tbDelCust, [] { RemoveCurrent(dmKl->qryCust); });
    connect(tbZakaz, &QToolButton::clicked, tbZakaz, &QToolButton::showMenu);
    connect(pmZakaz, &QMenu::aboutToShow, this, fw::guarded([this] { pmZakazPopup(); }));
    connect(miZakazView, &QAction::triggered, this, fw::guarded([this] { ShowZakaz({}); }));
    click(sbDialFax, [this] { sbDialFaxClick(); });
    click(sbWWW, [this] { sbWWWClick(); });
    click(tbNewContact, [this] { tbNewContactClick(); });
    click(tbContactCurator, [this] { ChangeCurator(dmKl->qryContacts, true); });
    click(tbDelContact, [] { RemoveCurrent(dmKl->qryContacts); });
    click(sbDialPhone, [this] { sbDialPhoneClick(); });
    click(sbMail, [this] { sbMailClick(); });
}

void TKlientCard::ChangeCurator(fw::DataSet& ds, bool contact)
{
    if (!HasRows(ds)) return;
    // The row is put into edit mode before the old curator is read and before the selection dialog
    // opens.
    ds.edit();
    const fw::Value oldId = ds.fieldByName("idUser").value();
    const QString oldName = ds.fieldByName("User").asString();
    // A client with no curator starts the dialog at -1.
    int id = oldId.isNull() ? -1 : oldId.asInt();
    QString newName;
    if (!SelectValue(0, id, newName, {}, contact ? "Смена куратора контактного лица" : "Смена куратора компании"))
        return;
    // Choosing the same curator posts nothing and writes no note; when there was no curator, any
    // choice counts as a change.
    if (!oldId.isNull() && id == oldId.asInt()) return;
    ds.fieldByName("idUser").setAsInteger(id);
    const fw::SavedWrite saved(dm->db);
    ds.post();

    // The change is saved; its note is written after it, again after a reconnect when the connection was lost.
    const fw::Value contactId = contact ? ds.fieldByName("idContacts").value() : fw::Value();
    // For example, the note reads "Смена куратора компании: <old> => <new>", using the names as
    // the row and the dialog gave them.
    const QString note = (contact ? "Смена куратора контактного лица: " : "Смена куратора компании: ") + oldName
        + " => " + newName;
    saved.refresh([contactId, note] {
        fw::Query& hist = dmKl->qryHist;
        if (!hist.active()) hist.open();
        // The history query is opened if needed, and the new row is inserted at its first row.
        hist.first();
        hist.insert();
        EditAndPost(hist, [&] {
            // Access '-' marks a system row, which HistGridCellStyle shows in grey.
            hist.fieldByName("Access").setAsString("-");
            hist.fieldByName("idContacts").setValue(contactId);
            hist.fieldByName("Note").setAsString(note);
            return true;
        });
    });
}

void TKlientCard::tbNewContactClick()
{
    // A contact needs a current company, so nothing happens while the client list is empty.
    if (!HasRows(dmKl->qryCust)) return;
    fw::Query& contacts = dmKl->qryContacts;
    if (!contacts.active()) contacts.open();
    contacts.last();
    // The name field gets focus before append, so the new contact row opens ready for its name.
    dbeContactName->setFocus();
    contacts.append();
}

// --- dialling, mail and web

void TKlientCard::DialNumber(const QString& number, const QString& calledParty)
{
    // The desktop's telephony takes the number alone; the called party has no place in a tel: link.
    Q_UNUSED(calledParty);
    if (number.isEmpty() || !dm) return;
    // The dialling settings (end character, country and city codes) are read from the first row of
    // dm->qryMain, which is opened on demand.
    if (!dm->qryMain.active()) dm->qryMain.open();
    const auto setting = [](const char* name) { return dm->qryMain.fieldByName(name).asString(); };
    const QString dial = PhoneDialNumber(number, setting("EndPhoneChar"), setting("CountryCode"), setting("CityCode"));
    // When nothing is left after PhoneDialNumber, no link is opened.
    if (!dial.isEmpty()) OpenThroughDesktop(fw::telUrl(dial), "Не удалось набрать номер");
}

void TKlientCard::sbDialPhoneClick()
{
    DialNumber(ContactField("CONTACT_PHONE"), ContactField("CONTACT_NAME"));
}

void TKlientCard::sbDialFaxClick()
{
    fw::Query& cust = dmKl->qryCust;
    if (!HasRows(cust)) return;
    // The fax is dialled with the contact's name passed as the called party, which DialNumber
    // doesn't use.
    DialNumber(cust.fieldByName("FAX").asString(), ContactField("CONTACT_NAME"));
}

void TKlientCard::sbMailClick()
{
    const QString email = ContactField("CONTACT_EMAIL");
    if (email.isEmpty()) return;
    // With no email nothing opens; with one, the mailto link carries "name <email>" from
    // ContactMailAddress.
    OpenThroughDesktop(fw::mailtoUrl(ContactMailAddress(ContactField("CONTACT_NAME"), email)),
                       "Не удалось открыть почтовую программу для письма");
}

void TKlientCard::sbWWWClick()
{
    fw::Query& cust = dmKl->qryCust;
    if (!HasRows(cust)) return;
    const QString www = cust.fieldByName("WWW").asString();
    if (!www.isEmpty()) OpenThroughDesktop(fw::linkUrl(www), "Не удалось открыть страницу");
}

// --- orders

void TKlientCard::pmZakazPopup()
{
    const QList<QAction*> items = pmZakaz->actions();
    // Only the entries after the fixed two are removed. deleteLater frees them once control
    // returns to the event loop, not while the menu is still being set up.
    for (int i = 2; i < items.size(); ++i) {
        pmZakaz->removeAction(items[i]);
        items[i]->deleteLater();
    }
    fw::Query& cust = dmKl->qryCust;
    const bool any = HasRows(cust);
    miZakazView->setEnabled(any);
    if (!any) return;
    // PostIfInsert runs on a client row that may be new and unsaved before the contact's fields
    // are read.
    PostIfInsert(cust);
    const QString address = ZakazAddressCaption(ContactField("CONTACT_NAME"), ContactField("CONTACT_EMAIL"));
    if (address.isEmpty()) return;
    // Each '&' is doubled so that Qt shows it and doesn't read it as a shortcut marker. The
    // action's data and the lambda keep the raw address.
    QAction* a = pmZakaz->addAction(QString(address).replace('&', "&&"));
    a->setObjectName("miZakazAddress");
    a->setData(address);
    connect(a, &QAction::triggered, this, fw::guarded([this, address] { ShowZakaz(address); }));
}
