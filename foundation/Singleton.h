#pragma once

#include "Exceptions.h"

#include <string>
#include <typeinfo>

// Base of the classes that exist at most once per process. The object
// registers itself while it is constructed; a second construction throws and
// leaves the first one registered. Registration is not locked: each singleton
// is built by one thread before others use it and destroyed after they stop.
template <typename T>
class Singleton
{
public:
    Singleton()
    {
        if (s_registered)
            throw SingletonException(doubleInstanceMessage());
        s_registered = this;
    }

    virtual ~Singleton()
    {
        if (s_registered == this)
            s_registered = nullptr;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    // The registered instance, or null when there is none (for services that
    // are optional where they are used, such as in tests).
    static T* instanceIfAny() { return static_cast<T*>(s_registered); }

    static T* instance()
    {
        if (!s_registered)
            throw SingletonException(notInitializedMessage());
        return static_cast<T*>(s_registered);
    }

    // The class name as the ABI spells it ("10UsbPortMap"); singleton classes
    // live in the global namespace so that the texts stay this short form.
    static const std::string& typeText()
    {
        static const std::string text = typeid(T).name();
        return text;
    }

    static const std::string& doubleInstanceMessage()
    {
        static const std::string text = "Double instanciation of " + typeText() + " singleton";
        return text;
    }

    static const std::string& notInitializedMessage()
    {
        static const std::string text =
            "Try to access to a not initialized " + typeText() + " singleton";
        return text;
    }

private:
    // Kept as the base pointer: the derived part does not exist yet when the
    // base registers it.
    inline static Singleton<T>* s_registered = nullptr;
};
