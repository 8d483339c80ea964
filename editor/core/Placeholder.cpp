// placeholder, replaced by the image module
