[
  {
    "type": "group",
    "id": "video",
    "label": "Video",
    "items": [
      {
        "type": "select",
        "id": "video_resolution",
        "label": "Video Resolution",
        "SETTING_REF": "CAMERA_VIDEO_RESOLUTION_ID"
      },
      {
        "type": "select",
        "id": "frame_rate",
        "label": "Frame Rate",
        "SETTING_REF": "CAMERA_FRAME_RATE_ID"
      },
      {
        "type": "select",
        "id": "field_of_view",
        "label": "Field of View",
        "SETTING_REF": "CAMERA_FIELD_OF_VIEW_ID"
      }
    ]
  },
  {
    "type": "group",
    "id": "photo",
    "label": "Photo",
    "items": [
      {
        "type": "select",
        "id": "photo_resolution",
        "label": "Photo Resolution",
        "SETTING_REF": "CAMERA_PHOTO_RESOLUTION_ID"
      },
      {
        "type": "select",
        "id": "continuous_shot",
        "label": "Continuous Shot",
        "SETTING_REF": "CAMERA_CONTINUOUS_SHOT_ID"
      },
      {
        "type": "select",
        "id": "burst_rate",
        "label": "Burst Rate",
        "SETTING_REF": "CAMERA_BURST_RATE_ID"
      },
      {
        "type": "select",
        "id": "time_interval",
        "label": "Time-lapse",
        "SETTING_REF": "CAMERA_TIME_INTERVAL_ID"
      }
    ]
  },
  {
    "type": "group",
    "id": "capture",
    "label": "Capture settings",
    "items": [
      {
        "type": "toggle",
        "id": "upside_down_image_capture",
        "label": "Upside Down",
        "SETTING_REF": "CAMERA_UPSIDE_DOWN_IMAGE_CAPTURE_ID"
      },
      {
        "type": "toggle",
        "id": "spot_meter",
        "label": "Spot Meter",
        "SETTING_REF": "CAMERA_SPOT_METER_ID"
      },
      {
        "type": "select",
        "id": "video_plus_photo",
        "label": "Video + Photo",
        "SETTING_REF": "CAMERA_VIDEO_PLUS_PHOTO_ID"
      },
      {
        "type": "select",
        "id": "looping",
        "label": "Looping Video",
        "SETTING_REF": "CAMERA_LOOPING_ID"
      },
      {
        "type": "toggle",
        "id": "protune",
        "label": "Protune",
        "SETTING_REF": "CAMERA_PROTUNE_ID"
      },
      {
        "type": "select",
        "id": "white_balance",
        "label": "White Balance",
        "SETTING_REF": "CAMERA_WHITE_BALANCE_ID"
      }
    ]
  },
  {
    "type": "group",
    "id": "setup",
    "label": "Setup",
    "items": [
      {
        "type": "toggle",
        "id": "preview",
        "label": "Preview",
        "SETTING_REF": "CAMERA_PREVIEW_ID"
      },
      {
        "type": "select",
        "id": "led_blinking",
        "label": "LED",
        "SETTING_REF": "CAMERA_LED_BLINKING_ID"
      },
      {
        "type": "select",
        "id": "beeping_sound",
        "label": "Sound",
        "SETTING_REF": "CAMERA_BEEPING_SOUND_ID"
      },
      {
        "type": "select",
        "id": "default_power_on",
        "label": "Default at Power Up",
        "SETTING_REF": "CAMERA_DEFAULT_POWER_ON_ID"
      },
      {
        "type": "select",
        "id": "video_standard_mode",
        "label": "NTSC/PAL",
        "SETTING_REF": "CAMERA_VIDEO_STANDARD_MODE_ID"
      },
      {
        "type": "toggle",
        "id": "locate",
        "label": "Locate Camera",
        "SETTING_REF": "CAMERA_LOCATE_ID"
      }
    ]
  }
]
