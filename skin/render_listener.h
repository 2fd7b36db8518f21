#pragma once

namespace skin {

// Whoever shows the composed picture: asked to compose again when what it shows has changed.
class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    virtual void RequestCompose() = 0;
};

}  // namespace skin
