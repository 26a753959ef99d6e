/*
 * Builds the machinery that turns an object's GType into an accessible. An AtkRegistry maps a
 * GType to a factory GType and keeps one cached factory instance per factory type.
 * atk_registry_get_factory walks the object type's ancestry to find a mapping, falls back to the
 * no-op factory, then creates or reuses that factory. Calls to the factory wrappers dispatch to
 * optional class slots. When set_factory_type rebinds a type, the previously cached factory for
 * the old mapping is invalidated and dropped. The default registry is one shared instance created
 * on first use.
 */
#include "atk.h"

/* The base factory class leaves all three class slots NULL, so the wrappers below return NULL or
   G_TYPE_INVALID, or do nothing, unless a subclass fills them. */
G_DEFINE_TYPE (AtkObjectFactory, atk_object_factory, G_TYPE_OBJECT)

static void
atk_object_factory_init (AtkObjectFactory *factory)
{
}

static void
atk_object_factory_class_init (AtkObjectFactoryClass *klass)
{
}

/* The class slot receives only obj and not the factory, so any per-factory state is out of its
   reach. */
AtkObject *
atk_object_factory_create_accessible (AtkObjectFactory *factory, GObject *obj)
{
  AtkObjectFactoryClass *klass;

  g_return_val_if_fail (ATK_IS_OBJECT_FACTORY (factory), NULL);
  g_return_val_if_fail (G_IS_OBJECT (obj), NULL);
  klass = ATK_OBJECT_FACTORY_GET_CLASS (factory);
  return klass->create_accessible ? klass->create_accessible (obj) : NULL;
}

/* A factory with no invalidate slot, such as the no-op factory, ignores this call. */
void
atk_object_factory_invalidate (AtkObjectFactory *factory)
{
  AtkObjectFactoryClass *klass;

  g_return_if_fail (ATK_IS_OBJECT_FACTORY (factory));
  klass = ATK_OBJECT_FACTORY_GET_CLASS (factory);
  if (klass->invalidate)
    klass->invalidate (factory);
}

GType
atk_object_factory_get_accessible_type (AtkObjectFactory *factory)
{
  AtkObjectFactoryClass *klass;

  g_return_val_if_fail (ATK_IS_OBJECT_FACTORY (factory), G_TYPE_INVALID);
  klass = ATK_OBJECT_FACTORY_GET_CLASS (factory);
  return klass->get_accessible_type ? klass->get_accessible_type () : G_TYPE_INVALID;
}

/* The no-op accessible claims every interface with an empty table, so any
 * query on it answers "nothing" instead of failing a type check. */
static void
no_op_interface_init (gpointer iface, gpointer data)
{
}

/* The five interfaces are component, action, image, selection and text, and all of them share the
   single empty initializer. */
G_DEFINE_TYPE_WITH_CODE (AtkNoOpObject, atk_no_op_object, ATK_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE (ATK_TYPE_COMPONENT, (GInterfaceInitFunc) no_op_interface_init)
    G_IMPLEMENT_INTERFACE (ATK_TYPE_ACTION, (GInterfaceInitFunc) no_op_interface_init)
    G_IMPLEMENT_INTERFACE (ATK_TYPE_IMAGE, (GInterfaceInitFunc) no_op_interface_init)
    G_IMPLEMENT_INTERFACE (ATK_TYPE_SELECTION, (GInterfaceInitFunc) no_op_interface_init)
    G_IMPLEMENT_INTERFACE (ATK_TYPE_TEXT, (GInterfaceInitFunc) no_op_interface_init))

static void
atk_no_op_object_init (AtkNoOpObject *object)
{
}

static void
atk_no_op_object_class_init (AtkNoOpObjectClass *klass)
{
}

/* obj is only checked for NULL, and the new accessible keeps no reference to it. */
AtkObject *
atk_no_op_object_new (GObject *obj)
{
  AtkObject *accessible;

  g_return_val_if_fail (obj != NULL, NULL);
  accessible = g_object_new (ATK_TYPE_NO_OP_OBJECT, NULL);
  /* Both fields are set to the 0 value of their enum, and the caller owns the single reference
     returned. */
  accessible->role = ATK_ROLE_INVALID;
  accessible->layer = ATK_LAYER_INVALID;
  return accessible;
}

G_DEFINE_TYPE (AtkNoOpObjectFactory, atk_no_op_object_factory, ATK_TYPE_OBJECT_FACTORY)

static GType
no_op_accessible_type (void)
{
  return ATK_TYPE_NO_OP_OBJECT;
}

static void
atk_no_op_object_factory_init (AtkNoOpObjectFactory *factory)
{
}

static void
atk_no_op_object_factory_class_init (AtkNoOpObjectFactoryClass *klass)
{
  AtkObjectFactoryClass *factory_class = ATK_OBJECT_FACTORY_CLASS (klass);

  /* atk_no_op_object_new already has the create_accessible signature; invalidate is left NULL. */
  factory_class->create_accessible = atk_no_op_object_new;
  factory_class->get_accessible_type = no_op_accessible_type;
}

AtkObjectFactory *
atk_no_op_object_factory_new (void)
{
  return g_object_new (ATK_TYPE_NO_OP_OBJECT_FACTORY, NULL);
}

G_DEFINE_TYPE (AtkRegistry, atk_registry, G_TYPE_OBJECT)

static void
atk_registry_init (AtkRegistry *registry)
{
  /* Passing NULL for the hash and equality functions selects direct pointer hashing, since the
     GTypes are stored as pointers. Only the cache has a value destructor, so it owns one reference
     per factory and drops it on remove, replace or destroy. */
  registry->factory_type_registry = g_hash_table_new (NULL, NULL);
  registry->factory_singleton_cache =
    g_hash_table_new_full (NULL, NULL, NULL, g_object_unref);
}

static void
atk_registry_finalize (GObject *object)
{
  AtkRegistry *registry = ATK_REGISTRY (object);

  /* Destroying the cache unrefs every cached factory, and afterwards the call chains to the
     parent's finalize. */
  g_hash_table_destroy (registry->factory_type_registry);
  g_hash_table_destroy (registry->factory_singleton_cache);
  G_OBJECT_CLASS (atk_registry_parent_class)->finalize (object);
}

static void
atk_registry_class_init (AtkRegistryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = atk_registry_finalize;
}

void
atk_registry_set_factory_type (AtkRegistry *registry, GType type, GType factory_type)
{
  GType old_type;
  AtkObjectFactory *old_factory;

  g_return_if_fail (ATK_IS_REGISTRY (registry));
  old_type = (GType) g_hash_table_lookup (registry->factory_type_registry, (gpointer) type);
  /* A missing entry reads back as 0, which is G_TYPE_INVALID, so first registrations and
     re-registering the same factory leave the cache alone. For example, if A maps to F1 with a
     cached F1 and A is rebound to F2, F1 is invalidated and removed, even if other types still map
     to F1, so the next lookup for any of those types builds a fresh F1. */
  if (old_type && old_type != factory_type)
    {
      /* Accessibles made by the replaced factory are no longer valid. */
      old_factory = g_hash_table_lookup (registry->factory_singleton_cache,
                                         (gpointer) old_type);
      if (old_factory)
        {
          atk_object_factory_invalidate (old_factory);
          g_hash_table_remove (registry->factory_singleton_cache, (gpointer) old_type);
        }
    }
  g_hash_table_insert (registry->factory_type_registry, (gpointer) type,
                       (gpointer) factory_type);
}

/* Each pass looks up the current type and then steps to its parent. If C derives from B, and B
   from GObject, with only B registered, then C misses, B hits and B's factory is returned. With
   nothing registered, the loop ends when g_type_parent reaches 0 past the fundamental type, and
   the result is G_TYPE_INVALID. */
GType
atk_registry_get_factory_type (AtkRegistry *registry, GType type)
{
  GType factory_type;

  g_return_val_if_fail (ATK_IS_REGISTRY (registry), G_TYPE_INVALID);
  /* A type without a factory of its own uses its nearest ancestor's. */
  do
    {
      factory_type = (GType) g_hash_table_lookup (registry->factory_type_registry,
                                                  (gpointer) type);
      type = g_type_parent (type);
    }
  while (factory_type == G_TYPE_INVALID && type != G_TYPE_INVALID);
  return factory_type;
}

/* This never returns NULL for a valid registry. The pointer is borrowed, because the cache keeps
   the only reference, and a later set_factory_type can release it. */
AtkObjectFactory *
atk_registry_get_factory (AtkRegistry *registry, GType type)
{
  GType factory_type;
  AtkObjectFactory *factory;

  g_return_val_if_fail (ATK_IS_REGISTRY (registry), NULL);
  factory_type = atk_registry_get_factory_type (registry, type);
  if (factory_type == G_TYPE_INVALID)
    factory_type = ATK_TYPE_NO_OP_OBJECT_FACTORY;
  factory = g_hash_table_lookup (registry->factory_singleton_cache, (gpointer) factory_type);
  if (factory == NULL)
    {
      /* The factory is built once per factory type, and every later call reuses the instance
         cached here. */
      factory = g_object_new (factory_type, NULL);
      g_hash_table_insert (registry->factory_singleton_cache, (gpointer) factory_type,
                           factory);
    }
  return factory;
}

AtkRegistry *
atk_get_default_registry (void)
{
  static AtkRegistry *default_registry;

  /* g_once_init_enter lets exactly one caller build the registry even under concurrent first
     calls, and the others then see the finished pointer; nothing here ever frees it. */
  if (g_once_init_enter (&default_registry))
    g_once_init_leave (&default_registry, g_object_new (ATK_TYPE_REGISTRY, NULL));
  return default_registry;
}
