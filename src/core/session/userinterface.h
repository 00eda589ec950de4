#pragma once

#include <QString>

// What the core asks of the person in front of the program: message boxes titled
// "Krallix", the Yes/No question, the short beep, letting pending events run and the
// input box. The window library installs a widget-based implementation; the command-line
// tool and the tests install their own. Nothing in the core talks to widgets directly.
class UserInterface {
public:
    enum class Icon { None, Information, Critical, Question };

    virtual ~UserInterface() = default;

    // A message box with an OK button, titled "Krallix". Returns when the user closed it.
    virtual void message(const QString& text, Icon icon) = 0;
    // A Yes/No question titled "Krallix"; No is the default button. True for Yes.
    virtual bool askYesNo(const QString& text) = 0;
    // The system's short beep.
    virtual void beep() = 0;
    // Lets the event loop handle what is pending, once.
    virtual void processEvents() = 0;
    // An input box with a pre-filled answer. Returns false when the user cancelled.
    virtual bool inputBox(const QString& prompt, const QString& title, QString& answer) = 0;
    // Ends the program at once, without any shutdown step (after an internal fault).
    [[noreturn]] virtual void terminate(int code);
};

// The interface in use. Never null: until someone installs one, a console
// implementation prints messages to standard error and answers No.
UserInterface& ui();
// Installs an interface (not owned); nullptr goes back to the console one.
void setUserInterface(UserInterface* iface);

// Prints to standard error; used by the command-line tool and as the default.
class ConsoleUserInterface : public UserInterface {
public:
    void message(const QString& text, Icon icon) override;
    bool askYesNo(const QString& text) override;
    void beep() override;
    void processEvents() override;
    bool inputBox(const QString& prompt, const QString& title, QString& answer) override;
};
