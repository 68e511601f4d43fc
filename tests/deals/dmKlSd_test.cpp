/*
 * Tests of the deal module TdmKlSd, each on the client and module that SdelkaFixture sets up,
 * mostly through NewDeal, AddSale and direct SQL. They check the values a new deal, stage or goods
 * line starts with, the refusals raised before a post, and the totals the database keeps. They
 * also cover how deleting a stage asks and changes the deal, and how qryOplata follows qrySales.
 * The last test checks what freeing the module does with an edit still pending. Every check that a
 * value was written reads the table again through Stored or StoredMoney.
 */
#include "SdelkaFixture.h"

#include "widgets/ScriptedDialogs.h"

namespace {

using fw::Currency;

class DealModule : public SdelkaFixture {
protected:
    fw::ScriptedDialogs dialogs;

    // The column name goes into the SQL unquoted, so pass it as a literal column name only.
    QString DealSql(const char* column, int id)
    {
        return QString("select %1 from Sdelka where idSdelka = %2").arg(column).arg(id);
    }
    // Closing and reopening reads the deal again with the key NewDeal left in idSdelka, so fields
    // show what the database now holds, totals included.
    void Reread()
    {
        dmKlSd->qrySdelka.close();
        dmKlSd->qrySdelka.open();
    }
};

TEST_F(DealModule, NewDealPostedAtOnceGetsItsKeyAndDefaults)
{
    // Both reason lookups are already open from TdmKlSd::Need in the fixture's SetUp.
    EXPECT_TRUE(dmKlSd->qryPrichina.active());
    EXPECT_TRUE(dmKlSd->qryPrichina2.active());

    const int id = NewDeal();
    EXPECT_GT(id, 0);
    // The posted row takes the client of dmKl->qryCust, the logged-in user, status 1 and today at
    // midnight as its start.
    EXPECT_EQ(Stored(DealSql("NAME", id)).asString(), "Новая сделка");
    EXPECT_EQ(Stored(DealSql("IDCUST", id)).asInt(), idCust);
    EXPECT_EQ(Stored(DealSql("IDUSER", id)).asInt(), me.IdUser);
    EXPECT_EQ(Stored(DealSql("IDSDELKA_ST", id)).asInt(), 1);
    EXPECT_EQ(Stored(DealSql("DATE_BEGIN", id)).asDateTime(), Today());
    EXPECT_EQ(Stored(DealSql("IDPRICHINA2", id)).asInt(), 0);
    EXPECT_EQ(Stored(DealSql("IDSDELKATYPE", id)).asInt(), 0);
    // The four totals start as zero money rather than null, while the columns checked next stay
    // null.
    for (const char* total : {"OPLATRP", "OPLATDP", "OPLATRF", "OPLATDF"})
        EXPECT_EQ(StoredMoney(DealSql(total, id)), Currency()) << total;
    for (const char* empty : {"DATE_END", "DATECR", "ACCESS", "IDDOG", "IDETAP"})
        EXPECT_TRUE(Stored(DealSql(empty, id)).isNull()) << empty;

    // The opener's parameter now names the deal: reopening finds it.
    Reread();
    // One row, because NewDeal left idSdelka set to the new key.
    EXPECT_EQ(dmKlSd->qrySdelka.recordCount(), 1);
    EXPECT_EQ(dmKlSd->qrySdelka.fieldByName("IDSDELKA").asInteger(), id);
}

// A contract another user deleted while the deal showed it is left out of the deal, and said so.
TEST_F(DealModule, ADealNeverNamesAContractAnotherUserDeleted)
{
    QStringList told;
    // Collects every message the module sends through Told.
    QObject::connect(dmKlSd, &TdmKlSd::Told, [&](const QString& text) { told << text; });
    const int id = NewDeal();
    Reread();
    // Contract 61 exists while the deal is pointed at it and is deleted before the post, so the
    // post meets a key that is gone.
    db.execute(QString("insert into Dog (idDog, idCust) values (61, %1)").arg(idCust));
    dmKlSd->qrySdelka.edit();
    dmKlSd->qrySdelka.fieldByName("IDDOG").setAsInteger(61);
    db.execute("delete from Dog where idDog = 61");
    // The post succeeds, writing IDDOG as null and sending exactly one message.
    dmKlSd->qrySdelka.post();
    EXPECT_EQ(told, QStringList({"Договор удалён другим пользователем: сделка сохранена без ссылки на него."}));
    EXPECT_TRUE(Stored(DealSql("IDDOG", id)).isNull());
}

TEST_F(DealModule, NewDealWithoutAClientIsRefusedSilently)
{
    dmKl->qryCust.close();
    // Key -1 opens the client query on no row, so there is no current client.
    dmKl->qryCust.setSql({"select *", "from Customer", "where idCust = -1"});
    dmKl->qryCust.open();
    const int before = Stored("select count(*) from Sdelka").asInt();
    fw::Query& q = dmKlSd->qrySdelka;
    q.paramByName("idSdelka").setValue(0);
    q.open();
    // The refusal comes back as "abort", with no text for the user, and no row is added to Sdelka.
    EXPECT_EQ(refusal([&] { q.append(); }), "abort");
    EXPECT_EQ(q.state(), fw::DataSetState::Browse);
    EXPECT_EQ(Stored("select count(*) from Sdelka").asInt(), before);
}

TEST_F(DealModule, StageNeedsItsKindAndTakesTheDealAndUser)
{
    const int deal = NewDeal();
    fw::Query& e = dmKlSd->qryEtaps;
    e.open();
    // The new stage takes the deal's key and the current user at once; posting it without IDETAP
    // is refused, leaving it in Insert with no key.
    e.append();
    EXPECT_EQ(e.fieldByName("IDSDELKA").asInteger(), deal);
    EXPECT_EQ(e.fieldByName("IDUSER").asInteger(), me.IdUser);
    EXPECT_EQ(refusal([&] { e.post(); }), "Не указан этап!");
    EXPECT_EQ(e.state(), fw::DataSetState::Insert);
    EXPECT_TRUE(e.fieldByName("IDETAPS").isNull());

    // Kind 7 exists only from here on; the update-or-insert lets the test run again on the same
    // database.
    AddEtapKind(7, "Переговоры");
    e.fieldByName("IDETAP").setAsInteger(7);
    e.fieldByName("NOTE").setAsString("позвонить");
    e.post();
    const int key = e.fieldByName("IDETAPS").asInteger();
    EXPECT_GT(key, 0);
    EXPECT_EQ(Stored(QString("select idSdelka from Etaps where idEtaps = %1").arg(key)).asInt(), deal);
}

TEST_F(DealModule, GoodsLineDefaultsAndChecks)
{
    const int deal = NewDeal();
    fw::Query& s = dmKlSd->qrySales;
    s.open();
    s.append();
    EXPECT_EQ(s.fieldByName("IDSDELKA").asInteger(), deal);
    EXPECT_EQ(s.fieldByName("IDCUST").asInteger(), idCust);
    EXPECT_EQ(s.fieldByName("IDUSER").asInteger(), me.IdUser);
    // A line starts with quantity 1, "-" flags and the seller company set into Ver in the
    // fixture's SetUp.
    EXPECT_EQ(s.fieldByName("KOLVO").asCurrency(), Currency::fromInt(1));
    EXPECT_EQ(s.fieldByName("BACK").asString(), "-");
    EXPECT_EQ(s.fieldByName("UCHEB").asString(), "-");
    EXPECT_EQ(s.fieldByName("UPGRADE").asString(), "-");
    EXPECT_EQ(s.fieldByName("SALESCOMPANY").asString(), "Наша фирма");
    EXPECT_TRUE(s.fieldByName("DATEREG").isNull());

    // The quantity is looked at before the sums.
    s.fieldByName("SUMMARP").setAsCurrency(Currency::fromInt(5));
    // The sums would fail their own check, yet quantities 0 and -2 get the quantity message, so
    // quantity is checked first.
    for (int kolvo : {0, -2}) {
        s.fieldByName("KOLVO").setAsCurrency(Currency::fromInt(kolvo));
        EXPECT_EQ(refusal([&] { s.post(); }), "Не верно указано количество!") << kolvo;
    }
    s.fieldByName("KOLVO").setAsCurrency(Currency::fromInt(2));
    // With quantity 2 and a rouble sum of 5 but no dollar sum, the price is refused; a dollar sum
    // of 1 at rate 0 is refused the same way.
    EXPECT_EQ(refusal([&] { s.post(); }), "Не правильно указана стоимость товара!");
    s.fieldByName("SUMMADP").setAsCurrency(Currency::fromInt(1));
    EXPECT_EQ(refusal([&] { s.post(); }), "Не правильно указана стоимость товара!");   // rate 0
    EXPECT_EQ(s.state(), fw::DataSetState::Insert);
    EXPECT_TRUE(s.fieldByName("IDSALE").isNull());

    // All three zero is a line without a price.
    s.fieldByName("SUMMARP").setAsCurrency(Currency());
    s.fieldByName("SUMMADP").setAsCurrency(Currency());
    // All three sums at zero passes the price check and gets a key.
    s.post();
    EXPECT_GT(s.fieldByName("IDSALE").asInteger(), 0);
    EXPECT_EQ(Stored(QString("select count(*) from Sales where idSdelka = %1").arg(deal)).asInt(), 1);
}

TEST_F(DealModule, DatabaseKeepsTheTotalsOfGoodsLinesAndPayments)
{
    const int deal = NewDeal();
    const int tovar = AddTovarItem("Станок", 100);
    // Lines of 3000/100 and 300/10, both at rate 30, give planned totals of 3300 and 110 once the
    // deal is read again.
    const int sale = AddSale(tovar, 3000, 100, 30);
    AddSale(tovar, 300, 10, 30);
    Reread();
    fw::Query& d = dmKlSd->qrySdelka;
    EXPECT_EQ(d.fieldByName("OPLATRP").asCurrency(), Currency::fromInt(3300));
    EXPECT_EQ(d.fieldByName("OPLATDP").asCurrency(), Currency::fromInt(110));
    EXPECT_EQ(d.fieldByName("OPLATRF").asCurrency(), Currency());

    // A payment of the first line: its paid sums and the deal's fact follow.
    dmKlSd->qrySales.locate("IDSALE", sale);
    fw::Query& o = dmKlSd->qryOplata;
    ASSERT_TRUE(o.active());
    o.append();
    for (const auto& [name, value] : {std::pair{"IDSALE", fw::Value(sale)}, {"IDUSER", fw::Value(me.IdUser)},
                                      {"ACCESS", fw::Value("+")}, {"DATEOPL", fw::Value(Today())}})
        o.fieldByName(name).setValue(value);
    o.fieldByName("SUMMAR").setAsCurrency(Currency::fromInt(1500));
    o.fieldByName("SUMMAD").setAsCurrency(Currency::fromInt(50));
    o.fieldByName("KURS").setAsCurrency(Currency::fromInt(30));
    o.post();
    EXPECT_GT(o.fieldByName("IDOPLATA").asInteger(), 0);
    // A payment of 1500 becomes the line's summarf.
    EXPECT_EQ(StoredMoney(QString("select summarf from Sales where idSale = %1").arg(sale)),
              Currency::fromInt(1500));

    // An edit of the deal from a row read before the payment leaves the totals to the database.
    d.edit();
    d.fieldByName("NAME").setAsString("Поставка станков");
    d.post();
    EXPECT_EQ(StoredMoney(DealSql("OPLATRF", deal)), Currency::fromInt(1500));
    EXPECT_EQ(StoredMoney(DealSql("OPLATDF", deal)), Currency::fromInt(50));
    EXPECT_EQ(StoredMoney(DealSql("OPLATRP", deal)), Currency::fromInt(3300));

    // Deleting the payment and then the line takes their sums away again.
    o.remove();
    dmKlSd->qrySales.locate("IDSALE", sale);
    dmKlSd->qrySales.remove();
    EXPECT_EQ(StoredMoney(DealSql("OPLATRF", deal)), Currency());
    // Taking away the 3000 line leaves 3300 - 3000 = 300 planned and no fact.
    EXPECT_EQ(StoredMoney(DealSql("OPLATRP", deal)), Currency::fromInt(300));
    EXPECT_EQ(Stored(QString("select count(*) from Oplata where idSale = %1").arg(sale)).asInt(), 0);
}

TEST_F(DealModule, DeletingAStageAsksAndClearsTheRefusalStageOfItsKind)
{
    const int deal = NewDeal();
    AddEtapKind(7, "Переговоры");
    AddEtapKind(8, "Договор");
    fw::Query& e = dmKlSd->qryEtaps;
    e.open();
    for (int kind : {7, 8}) {
        e.append();
        e.fieldByName("IDETAP").setAsInteger(kind);
        e.post();
    }
    // The deal's refusal stage is set to kind 7 straight in the table, and Reread shows it in d.
    db.execute(QString("update Sdelka set idEtap = 7 where idSdelka = %1").arg(deal));
    Reread();
    fw::Query& d = dmKlSd->qrySdelka;

    // Declined: nothing changes.
    ASSERT_TRUE(e.locate("IDETAP", 7));
    QStringList asked;
    // Ask answers no, then yes, then yes, in that order, and each question is collected in asked.
    dmKlSd->Ask = testing_support::answering({false, true, true}, asked);
    // The declined delete is an "abort" refusal: both stages stay and the deal is not put into
    // Edit.
    EXPECT_EQ(refusal([&] { e.remove(); }), "abort");
    EXPECT_EQ(e.recordCount(), 2);
    EXPECT_EQ(d.state(), fw::DataSetState::Browse);
    EXPECT_EQ(d.fieldByName("IDETAP").asInteger(), 7);

    // Another kind leaves the deal alone.
    ASSERT_TRUE(e.locate("IDETAP", 8));
    e.remove();
    EXPECT_EQ(d.state(), fw::DataSetState::Browse);
    EXPECT_EQ(Stored(QString("select count(*) from Etaps where idSdelka = %1").arg(deal)).asInt(), 1);

    // The refusal stage's kind: the deal's IDETAP is cleared, written with the deal's next post.
    ASSERT_TRUE(e.locate("IDETAP", 7));
    // Deleting the kind-7 stage puts the deal into Edit with IDETAP null; the table keeps 7 until
    // d.post.
    e.remove();
    // One question for each of the three removes.
    EXPECT_EQ(asked, QStringList(3, "Удалить?"));
    EXPECT_EQ(Stored(QString("select count(*) from Etaps where idSdelka = %1").arg(deal)).asInt(), 0);
    EXPECT_EQ(d.state(), fw::DataSetState::Edit);
    EXPECT_TRUE(d.fieldByName("IDETAP").isNull());
    EXPECT_EQ(Stored(DealSql("IDETAP", deal)).asInt(), 7);
    d.post();
    EXPECT_TRUE(Stored(DealSql("IDETAP", deal)).isNull());
}

TEST_F(DealModule, PaymentsFollowTheGoodsLineOnlyWhileLinked)
{
    NewDeal();
    const int tovar = AddTovarItem("Станок", 100);
    const int first = AddSale(tovar, 100, 10, 10);
    const int second = AddSale(tovar, 200, 20, 10);
    // Only the second line has a payment, written straight to the table.
    db.execute("insert into Oplata (idOplata, idSale, summar, summad, kurs) values (:id, :s, 50, 5, 10)",
               {{"id", db.executeProcedure("ID_OPLATA")}, {"s", second}});
    fw::Query& s = dmKlSd->qrySales;
    fw::Query& o = dmKlSd->qryOplata;
    s.close();
    s.open();
    ASSERT_EQ(s.fieldByName("IDSALE").asInteger(), first);
    EXPECT_TRUE(o.active());
    EXPECT_EQ(o.recordCount(), 0);

    // Moving to the second line makes qryOplata show its one payment.
    s.next();
    EXPECT_EQ(o.recordCount(), 1);
    EXPECT_EQ(o.fieldByName("IDSALE").asInteger(), second);

    // With SalesLinked off, moving back to the first line leaves qryOplata showing the second
    // line's payment.
    dmKlSd->SalesLinked = false;
    s.first();
    EXPECT_EQ(o.recordCount(), 1);
    EXPECT_EQ(o.fieldByName("IDSALE").asInteger(), second);
}

TEST_F(DealModule, PaymentsPendingRowIsWrittenBeforeTheGoodsLineMovesAtItsEnds)
{
    NewDeal();
    const int tovar = AddTovarItem("Станок", 100);
    const int first = AddSale(tovar, 100, 10, 10);
    const int second = AddSale(tovar, 200, 20, 10);
    fw::Query& s = dmKlSd->qrySales;
    fw::Query& o = dmKlSd->qryOplata;
    s.close();
    s.open();
    ASSERT_TRUE(s.bof());
    QList<int> postedUnder;
    // Keeps the module's own beforePost checks and records which line qrySales is on when each
    // payment is posted.
    o.beforePost = [&, previous = o.beforePost](fw::DataSet& ds) {
        previous(ds);
        postedUnder << s.fieldByName("IDSALE").asInteger();
    };
    const auto typePayment = [&](int sale) {
        o.append();
        o.fieldByName("IDSALE").setAsInteger(sale);
        o.fieldByName("SUMMAR").setAsCurrency(fw::Currency::fromInt(30));
        o.fieldByName("SUMMAD").setAsCurrency(fw::Currency::fromInt(3));
        o.fieldByName("KURS").setAsCurrency(fw::Currency::fromInt(10));
    };

    // Leaving the first line (bof), then the last one (eof).
    typePayment(first);
    // Moving from the first line to the last posts the payment typed under the first while
    // qrySales still stands on it.
    s.last();
    ASSERT_TRUE(s.eof());
    typePayment(second);
    // Going back posts the second line's payment under the second line, giving {first, second}.
    s.first();
    EXPECT_EQ(postedUnder, (QList<int>{first, second}));
    EXPECT_EQ(Stored(QString("select count(*) from Oplata where idSale in (%1, %2)").arg(first).arg(second)).asInt(), 2);
    // Back on the first line, only its own payment shows.
    EXPECT_EQ(o.recordCount(), 1);
    EXPECT_EQ(o.fieldByName("IDSALE").asInteger(), first);

    // A refused payment keeps the line where it is and the typed values.
    o.beforePost = [](fw::DataSet&) { throw fw::UserError("нельзя"); };
    o.edit();
    o.fieldByName("SUMMAR").setAsCurrency(fw::Currency::fromInt(40));
    // The failing post stops the move: the error passes out of s.last, the line stays on the first
    // one and the payment stays in Edit.
    EXPECT_THROW(s.last(), fw::UserError);
    EXPECT_EQ(s.fieldByName("IDSALE").asInteger(), first);
    EXPECT_EQ(o.state(), fw::DataSetState::Edit);
    // Cancelling leaves the payment out of Edit before TearDown frees the module.
    o.cancel();
}

TEST_F(DealModule, FreeingTheModulePostsAPendingEdit)
{
    const int deal = NewDeal();
    dmKlSd->qrySdelka.edit();
    dmKlSd->qrySdelka.fieldByName("NOTE").setAsString("срочно");
    // Freeing the module posts the pending NOTE and sets dmKlSd to null, so the delete in the
    // fixture's TearDown gets a null pointer and does nothing.
    delete dmKlSd;
    EXPECT_EQ(dmKlSd, nullptr);
    EXPECT_EQ(Stored(DealSql("NOTE", deal)).asString(), "срочно");
}

} // namespace
