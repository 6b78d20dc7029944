#pragma once

#include "AddressText.h"

#include <exception>
#include <string>

// Misuse of a singleton: a second construction, or access while none exists.
class SingletonException : public std::exception
{
public:
    explicit SingletonException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A message together with the process exit code to end with; the command-line
// front end throws it to leave option parsing. The message is what a run ends
// with: it never holds a login the program was given.
class MyException : public std::exception
{
public:
    MyException(std::string message, int exitCode)
        : m_message(AddressText::withoutRegisteredLogins(std::move(message))), m_exitCode(exitCode)
    {
    }
    const char* what() const noexcept override { return m_message.c_str(); }
    int exitCode() const noexcept { return m_exitCode; }

private:
    std::string m_message;
    int m_exitCode;
};
