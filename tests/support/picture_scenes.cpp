#include "tests/support/picture_scenes.h"

namespace {

PictureModel build(std::string_view obj, bool asIs, UpAxis up, const TextureImage* texture) {
    resetScene();
    ModelLooks looks;
    ObjOptions options;
    options.relativeIndices = true;
    options.markMissingTexCoords = true;
    options.surface = &looks.surface;
    loadObjFromMemory(obj, options);
    looks.materials.resize(1);
    looks.texture.assign(1, texture ? 0 : -1);
    if (texture) looks.textures.push_back(*texture);
    looks.faceMaterial.assign(scene.faces.size(), 0);
    PictureModel model = buildPictureModel(scene, looks, up, asIs);
    resetScene();
    return model;
}

} // namespace

PictureModel pictureModelFromObj(std::string_view obj, bool asIs, UpAxis up) { return build(obj, asIs, up, nullptr); }

PictureModel texturedPictureModelFromObj(std::string_view obj, const TextureImage& texture) {
    return build(obj, true, UpAxis::PlusY, &texture);
}
