// The confirmation broker with two agents: one added (its answers go back to it) and one whose
// requests arrive as the service's (its answers leave through sig_answer).

#include "all_in_one/window/confirmation_broker.h"

#include "host/user_session/user_session_agent_interface.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace kelto {
namespace {

// Records the answers it is given; asks through requestConfirmation().
class FakeAgent final : public host::UserSessionAgentInterface
{
public:
    void requestConfirmation(uint32_t id)
    {
        proto::internal::ConnectConfirmationRequest request;
        request.set_id(id);
        request.set_user_name("bob");
        Q_EMIT sig_connectConfirmationRequest(request);
    }

    QList<std::pair<uint32_t, bool>> answers;

    void onConnectToService() final {}
    void onUpdateCredentials(proto::internal::CredentialsRequest::Type) final {}
    void onOneTimeSessions(uint32_t) final {}
    void onKillClient(uint32_t) final {}
    void onConnectConfirmation(uint32_t id, bool accept) final { answers.append({ id, accept }); }
    void onMouseLock(bool) final {}
    void onKeyboardLock(bool) final {}
    void onPause(bool) final {}
    void onTextChat(const proto::text_chat::TextChat&) final {}
};

class ConfirmationBrokerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        broker_ = new ConfirmationBroker(&window_);
        broker_->setDialogFactory([this](const proto::internal::ConnectConfirmationRequest& request, QWidget* parent) {
            EXPECT_EQ(parent, &window_);
            asked_.append(request.id());
            return new QDialog(parent);
        });
        broker_->addAgent(&in_process_);
        // The service's agent is not added: its requests and answers go through the window.
        QObject::connect(&service_, &host::UserSessionAgentInterface::sig_connectConfirmationRequest, broker_,
                         &ConfirmationBroker::onRequest);
        QObject::connect(broker_, &ConfirmationBroker::sig_answer,
                         [this](uint32_t id, bool accept) { service_.onConnectConfirmation(id, accept); });
    }

    QWidget window_;
    ConfirmationBroker* broker_ = nullptr;
    FakeAgent in_process_;
    FakeAgent service_;
    QList<uint32_t> asked_;
};

TEST_F(ConfirmationBrokerTest, EachAnswerGoesBackTheWayItsRequestCame)
{
    const struct
    {
        const char* name;
        FakeAgent* asker;
        FakeAgent* other;
        bool accept;
    } cases[] = {
        { "in-process, accepted", &in_process_, &service_, true },
        { "in-process, rejected", &in_process_, &service_, false },
        { "service, accepted", &service_, &in_process_, true },
        { "service, rejected", &service_, &in_process_, false },
    };
    uint32_t id = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.asker->answers.clear();
        c.other->answers.clear();
        c.asker->requestConfirmation(++id);
        ASSERT_EQ(broker_->openIds(), QList<uint32_t>{ id });
        QDialog* dialog = broker_->dialog(id);
        ASSERT_NE(dialog, nullptr);
        c.accept ? dialog->accept() : dialog->reject();
        EXPECT_EQ(c.asker->answers, (QList<std::pair<uint32_t, bool>>{ { id, c.accept } }));
        EXPECT_TRUE(c.other->answers.isEmpty());
        EXPECT_TRUE(broker_->openIds().isEmpty());
    }
}

TEST_F(ConfirmationBrokerTest, OneDialogAndOneAnswerPerRequestWhateverBringsIt)
{
    // The same request on both links: one dialog; the in-process host made it, so it is answered.
    service_.requestConfirmation(7);
    in_process_.requestConfirmation(7);
    service_.requestConfirmation(7);
    EXPECT_EQ(asked_, QList<uint32_t>{ 7 });
    broker_->dialog(7)->accept();
    EXPECT_EQ(in_process_.answers, (QList<std::pair<uint32_t, bool>>{ { 7, true } }));
    EXPECT_TRUE(service_.answers.isEmpty());

    // A late copy of an answered request asks nobody.
    service_.requestConfirmation(7);
    in_process_.requestConfirmation(7);
    EXPECT_EQ(asked_, QList<uint32_t>{ 7 });
    EXPECT_TRUE(broker_->openIds().isEmpty());

    // Two open at once, answered in the other order.
    service_.requestConfirmation(8);
    service_.requestConfirmation(9);
    EXPECT_EQ(broker_->openIds(), (QList<uint32_t>{ 8, 9 }));
    broker_->dialog(9)->reject();
    broker_->dialog(8)->accept();
    EXPECT_EQ(service_.answers, (QList<std::pair<uint32_t, bool>>{ { 9, false }, { 8, true } }));
}

TEST_F(ConfirmationBrokerTest, RequestOfAnAgentThatIsGoneIsAnsweredThroughTheWindow)
{
    auto gone = std::make_unique<FakeAgent>();
    broker_->addAgent(gone.get());
    gone->requestConfirmation(12);
    QDialog* dialog = broker_->dialog(12);
    ASSERT_NE(dialog, nullptr);
    gone.reset();
    dialog->accept();
    EXPECT_EQ(service_.answers, (QList<std::pair<uint32_t, bool>>{ { 12, true } }));
    EXPECT_TRUE(in_process_.answers.isEmpty());
}

TEST_F(ConfirmationBrokerTest, WithoutAFactoryNobodyIsAskedAndALaterCopyStillIs)
{
    broker_->setDialogFactory({});
    service_.requestConfirmation(3);
    EXPECT_TRUE(broker_->openIds().isEmpty());
    broker_->setDialogFactory([](const proto::internal::ConnectConfirmationRequest&, QWidget* parent) {
        return new QDialog(parent);
    });
    service_.requestConfirmation(3);
    EXPECT_EQ(broker_->openIds(), QList<uint32_t>{ 3 });
}

} // namespace
} // namespace kelto
