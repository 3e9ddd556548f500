/*
 * Loads OBJ text into the global scene, builds the picture model from it and resets the scene
 * before and after, so no geometry passes from one call to the next.
 */
#include "tests/support/picture_scenes.h"

PictureModel pictureModelFrom(std::string_view obj, bool asIs, UpAxis up, const TextureImage* texture,
                              const Material& material, int32_t threads, bool givingUpImport) {
    resetScene();
    ModelLooks looks;
    ObjOptions options;
    options.relativeIndices = true;
    options.markMissingTexCoords = true;
    options.surface = &looks.surface;
    loadObjFromMemory(obj, options);
    looks.materials = {material};
    looks.texture = {texture ? 0 : -1};
    if (texture) looks.textures.push_back(*texture);
    // Sized after the load, when the face count is known; 0 picks the single material.
    looks.faceMaterial.assign(scene.faces.size(), 0);
    PictureModel model = givingUpImport ? buildPictureModel(std::move(scene), std::move(looks), up, asIs, threads)
                                        : buildPictureModel(scene, looks, up, asIs, threads);
    resetScene();
    return model;
}
