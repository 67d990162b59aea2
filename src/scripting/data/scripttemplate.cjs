/**
 * Script template.
 * Author: Kadrix
 * Web: https://kadrix.velmora.example/
 * Description:
 */

// Insert code to connect to camera:

// Insert code for changing settings, capturing, etc:

// Insert code to disconnect from camera (optional):
